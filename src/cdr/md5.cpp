/* JIXCdrMD5: stream digests over the platform's MD5. */
#include "cdr/md5.h"

// Digests what a stream holds so far and sets up streams for key hashing. A digest runs init,
// append, finish over one caller-owned context; JIXCdrStream_computeMD5 does the whole run on a
// local context, so it leaves no state behind.
void JIXCdrMD5_init(JIXCdrMD5Context *context)
{
    JIXOsapiMD5_init(context);
}

void JIXCdrMD5_append(JIXCdrMD5Context *context, const void *bytes,
                      int length)
{
    JIXOsapiMD5_append(context, bytes, length);
}

void JIXCdrMD5_finish(JIXCdrMD5Context *context, uint8_t digest[16])
{
    JIXOsapiMD5_finish(context, digest);
}

void JIXCdrStream_computeMD5(const JIXCdrStream *stream, uint8_t digest[16])
{
    JIXCdrMD5Context context;
    JIXCdrMD5_init(&context);
    // The length is the current position, not the buffer's capacity: 20 bytes written into a
    // 64-byte buffer digest as 20.
    JIXCdrMD5_append(&context, stream->buffer,
                     JIXCdrStream_getCurrentPositionOffset(stream));
    JIXCdrMD5_finish(&context, digest);
}

void JIXCdrStream_initKeyHashStream(JIXCdrStream *stream, char *buffer,
                                    int length)
{
    JIXCdrStream_init(stream);
    JIXCdrStream_attachBuffer(stream, buffer, length);
    // Set after the init and attach calls, so that neither can overwrite these choices.
    stream->zeroPadding = 1;
    stream->parameterHeaderChosen = 1;
    stream->useExtendedParameterId = 0;
}
