/* PsServiceLinkContext: the operation the messages of a link call name,
 * shared by the files linking either side (PsServiceLinkWriter.cpp,
 * PsServiceLinkWriterChannels.cpp through PsServiceLinkWriterImpl.h, and
 * PsServiceLinkReader.cpp). Only those files include it. Layer:
 * presentation. Threads: the name is per thread; each entry point sets it
 * for its call and puts back the one it found. */
#ifndef PRESENTATION_PSSERVICELINKCONTEXT_H
#define PRESENTATION_PSSERVICELINKCONTEXT_H

#include "presentation/PsServiceMatching.h"

namespace jix_link {

/* The operation every message of this thread's link call names; defined in
 * PsServiceLink.cpp. */
extern thread_local const char *t_context;

/* Names context for the messages of the call while it lives. */
struct ContextScope {
    const char *saved;
    explicit ContextScope(const char *context) : saved(t_context) { t_context = context; }
    ~ContextScope() { t_context = saved; }
};

}  // namespace jix_link

#define CONTEXT jix_link::t_context
#define LINK_ERROR(RECORD, ...) PRESPsService_logError(CONTEXT, &(RECORD), __VA_ARGS__)

#endif
