/* The thread factory and its default operations. */
#include "platform/ThreadFactory.h"

#include "platform/Heap.h"
#include "platform/OsapiLog.h"

namespace {

// Creating and releasing threads goes through two function pointers kept in a heap record, so
// calling code need not know which implementation runs. The create and destroy calls pass the
// factory itself as first argument, which lets a custom operation reach its state through the user
// object. The default pair ignores that argument and forwards to the plain thread functions.
// Handles need their factory for release, so destroy them before deleting it.
constexpr int kSub = JIX_OSAPI_SUBMODULE_MASK_THREAD_FACTORY;

// A stackSize of -1 arrives as (size_t)-1 and keeps the system's default stack; 20000 is rounded
// up to 20480 by JIXOsapiThread_new.
JIXOsapiThread *createDefault(JIXOsapiThreadFactory *factory, const char *name,
                              int priority, int options, int stackSize,
                              const JIXOsapiCpuBitmap *cpus,
                              JIXOsapiThreadOnSpawnedFunction function,
                              void *parameter)
{
    (void)factory;
    /* A negative size stays negative as a signed size: the default stack. */
    return JIXOsapiThread_new(name, priority, options,
                              static_cast<size_t>(static_cast<ptrdiff_t>(stackSize)),
                              cpus, function, parameter);
}

void destroyDefault(JIXOsapiThreadFactory *factory, JIXOsapiThread *thread)
{
    (void)factory;
    JIXOsapiThread_delete(thread);
}

}  // namespace

JIXOsapiThreadFactory *JIXOsapiThreadFactory_new(
    JIXOsapiThreadFactoryCreateFunction create,
    JIXOsapiThreadFactoryDestroyFunction destroy, void *userObject)
{
    JIXOsapiThreadFactory *factory = nullptr;
    if (JIXOsapiHeap_allocateStructure(&factory, JIXOsapiThreadFactory) ==
        nullptr) {
        JIXOsapiLog_exception(kSub, &JIX_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d,
                              static_cast<int>(sizeof(JIXOsapiThreadFactory)));
        return nullptr;
    }
    // Both operations must be non-null, since they are stored as given and later called without a
    // test.
    factory->create = create;
    factory->destroy = destroy;
    factory->userObject = userObject;
    return factory;
}

JIXOsapiThreadFactory *JIXOsapiThreadFactory_newDefault()
{
    return JIXOsapiThreadFactory_new(createDefault, destroyDefault, nullptr);
}

JIXOsapiThread *JIXOsapiThreadFactory_createThread(
    JIXOsapiThreadFactory *factory, const char *name, int priority,
    int options, int stackSize, const JIXOsapiCpuBitmap *cpus,
    JIXOsapiThreadOnSpawnedFunction function, void *parameter)
{
    return factory->create(factory, name, priority, options, stackSize, cpus,
                           function, parameter);
}

void JIXOsapiThreadFactory_destroyThread(JIXOsapiThreadFactory *factory,
                                         JIXOsapiThread *thread)
{
    // A custom destroy operation therefore never receives NULL, and the result of a failed
    // creation can be passed here directly.
    if (thread == nullptr) return;
    factory->destroy(factory, thread);
}

void *JIXOsapiThreadFactory_getUserObject(const JIXOsapiThreadFactory *factory)
{
    return factory->userObject;
}

void JIXOsapiThreadFactory_delete(JIXOsapiThreadFactory *factory)
{
    if (factory == nullptr) return;
    factory->create = nullptr;
    factory->destroy = nullptr;
    // Only the pointer is dropped; whoever supplied the user object still has to release it.
    factory->userObject = nullptr;
    JIXOsapiHeap_freeStructure(factory);
}
