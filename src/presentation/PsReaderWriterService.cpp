/* PsReaderWriterService: the service of a reader handle (declared in
 * ContentFilteredTopic.h, which asks it of the readers it tells). A file
 * of its own, so that a test program bringing a reader stand-in with its
 * own body of this function never pulls this one in as well.
 * Threads: any (reads the handle's fixed service reference). */
#include "presentation/ContentFilteredTopic.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceImpl.h"

PRESService *PRESPsReader_getService(const PRESPsReader *reader)
{
    return reader->service != nullptr ? &reader->service->base : nullptr;
}
