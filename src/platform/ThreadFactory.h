/* JIXOsapiThreadFactory: the record through which the middleware creates
 * and destroys its threads, so that an application can supply its own (the
 * C interface wraps an application's factory as this record's user object).
 * The default factory creates plain threads of platform/Thread.h.
 * Layer: platform. Threads: a factory is a plain record, read by any thread;
 * its operations must be safe to call from any thread. */
#ifndef PLATFORM_THREADFACTORY_H
#define PLATFORM_THREADFACTORY_H

#include "platform/Thread.h"

struct JIXOsapiThreadFactory;

/* Creates a thread that runs function(parameter), named name, with the
 * arguments of JIXOsapiThread_new (stackSize <= 0: the system's default).
 * Returns: the thread handle, or NULL. */
typedef JIXOsapiThread *(*JIXOsapiThreadFactoryCreateFunction)(
    JIXOsapiThreadFactory *factory, const char *name, int priority,
    int options, int stackSize, const JIXOsapiCpuBitmap *cpus,
    JIXOsapiThreadOnSpawnedFunction function, void *parameter);

/* Releases a handle its create operation returned (the thread itself ends
 * when its function returns). */
typedef void (*JIXOsapiThreadFactoryDestroyFunction)(
    JIXOsapiThreadFactory *factory, JIXOsapiThread *thread);

/* Laid out by callers that fill their own; allocated by
 * JIXOsapiThreadFactory_new and owned by its caller. */
struct JIXOsapiThreadFactory {
    JIXOsapiThreadFactoryCreateFunction create;   /* slot 1 */
    JIXOsapiThreadFactoryDestroyFunction destroy; /* slot 2 */
    void *userObject;                             /* the operations' state;
                                                     not owned */
};

/* Creates a factory from two operations and their user object.
 * Returns: the factory, or NULL (logged) when memory fails.
 * Ownership: the caller owns it; free with JIXOsapiThreadFactory_delete. */
JIXOsapiThreadFactory *JIXOsapiThreadFactory_new(
    JIXOsapiThreadFactoryCreateFunction create,
    JIXOsapiThreadFactoryDestroyFunction destroy, void *userObject);

/* Creates the default factory: create makes a thread with JIXOsapiThread_new,
 * destroy frees it with JIXOsapiThread_delete; user object NULL.
 * Returns: the factory, or NULL (logged). */
JIXOsapiThreadFactory *JIXOsapiThreadFactory_newDefault();

/* Creates a thread through factory's create operation.
 * Returns: its result (the thread, or NULL). */
JIXOsapiThread *JIXOsapiThreadFactory_createThread(
    JIXOsapiThreadFactory *factory, const char *name, int priority,
    int options, int stackSize, const JIXOsapiCpuBitmap *cpus,
    JIXOsapiThreadOnSpawnedFunction function, void *parameter);

/* Hands thread to factory's destroy operation; nothing for a NULL thread. */
void JIXOsapiThreadFactory_destroyThread(JIXOsapiThreadFactory *factory,
                                         JIXOsapiThread *thread);

/* Returns: the factory's user object. */
void *JIXOsapiThreadFactory_getUserObject(const JIXOsapiThreadFactory *factory);

/* Clears the three fields and frees the factory; NULL is ignored. Threads
 * it created run on. */
void JIXOsapiThreadFactory_delete(JIXOsapiThreadFactory *factory);

#endif
