/* Fuzz entry: the message interpreter. Byte 0 picks the options (bit 0
 * checkCrc, bit 1 decode buffers with a mock decode hook, bit 2
 * isRtpsProtected); the rest, in a buffer of exactly its size, is the
 * message. A few listeners are registered for the remote prefix the seeds
 * use and for the zero prefix; each checks that the body it is handed lies
 * inside the message or a decode buffer. */
#include "datastruct/Database.h"
#include "rtps/Interpreter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

struct World {
    REDAWorkerFactory *factory;
    REDAWorker *worker;
    REDADatabase *database;
    MIGInterpreter *interpreters[8];
    MIGInterpreterListener listener;
    MIGInterpreterDecodeHook hook;
};

const char *g_begin;
const char *g_end;

int onSubmessage(MIGInterpreterListener *, const MIGInterpreterContext *c,
                 const JIXNtpTime *, const uint8_t *, REDAWorker *)
{
    const char *body = c->body;
    const int64_t length = c->submessageLength;
    const int inMessage = body >= g_begin && body + length <= g_end;
    const auto within = [&](const REDABuffer &b) {
        return b.pointer != nullptr && body >= b.pointer &&
               body + length <= b.pointer + b.length;
    };
    if (length < 0 || !(inMessage || within(c->decodedMessage) ||
                        within(c->decodedSubmessage))) {
        __builtin_trap();
    }
    /* Touch every octet so a bad range shows under AddressSanitizer. */
    volatile uint8_t sum = 0;
    for (int64_t i = 0; i < length; ++i) sum = sum + static_cast<uint8_t>(body[i]);
    return 1;
}

/* Hands back the group (or message) unchanged after its first 4 octets,
 * cut to the decode buffer: enough to drive the decoded-content paths. */
int mockDecode(MIGInterpreterDecodeHook *, REDABuffer *out, const REDABuffer *in,
               int wholeMessage, const uint32_t *, REDAWorker *)
{
    const int skip = wholeMessage ? 0 : 4;
    int n = in->length - skip;
    if (n <= 0) return 0;
    if (n > MIG_INTERPRETER_DECODE_BUFFER_SIZE) n = MIG_INTERPRETER_DECODE_BUFFER_SIZE;
    std::memcpy(out->pointer, in->pointer + skip, static_cast<size_t>(n));
    if (wholeMessage && n >= 21) out->pointer[20] = 0x15; /* past the prefix */
    out->length = n;
    return 1;
}

World *world()
{
    static World *w = [] {
        World *x = new World();
        x->factory = REDAWorkerFactory_new(64); /* 3 slots per interpreter */
        x->worker = REDAWorkerFactory_createWorker(x->factory, "fuzz");
        REDAExclusiveArea *dbArea = REDAWorkerFactory_createExclusiveArea(x->factory, 100);
        x->database = REDADatabase_new(x->factory, dbArea, nullptr, x->worker);
        x->listener.onSubmessage = onSubmessage;
        x->hook.decode = mockDecode;
        static const uint32_t prefixes[2][3] = {{0x01010101, 0x02020202, 0x03030303},
                                                {0, 0, 0}};
        for (int options = 0; options < 8; ++options) {
            REDAExclusiveArea *area = REDADatabase_createExclusiveArea(x->database, 10, x->worker);
            MIGInterpreterProperty p = MIG_INTERPRETER_PROPERTY_DEFAULT;
            p.checkCrc = options & 1;
            p.decodeBuffers = (options >> 1) & 1;
            p.decodeHook = p.decodeBuffers ? &x->hook : nullptr;
            p.isRtpsProtected = (options >> 2) & 1;
            MIGInterpreter *in = MIGInterpreter_new(x->database, area, 0x0A, 0x0B, 0x0C,
                                                    nullptr, &p, nullptr, x->worker);
            if (in == nullptr) __builtin_trap(); /* the harness itself is broken */
            x->interpreters[options] = in;
            const uint8_t ref[64] = {};
            for (const auto &prefix : prefixes) {
                for (uint32_t remote : {0x100u, 0x000100c2u}) {
                    for (uint32_t local : {0u, 0x200u, 0x300u}) {
                        const uint32_t key[5] = {prefix[0], prefix[1], prefix[2], remote, local};
                        MIGInterpreter_assertListener(in, key, &x->listener, ref, x->worker);
                    }
                }
            }
        }
        return x;
    }();
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 70000) return 0;
    World *w = world();
    MIGInterpreter *in = w->interpreters[data[0] & 7];
    const int length = static_cast<int>(size - 1);
    char *message = static_cast<char *>(std::malloc(length > 0 ? length : 1));
    if (length > 0) std::memcpy(message, data + 1, static_cast<size_t>(length));
    g_begin = message;
    g_end = message + length;
    MIGInterpreterContext *c = MIGInterpreter_getContext(in, w->worker);
    MIGInterpreterMessage m = {{{length, message}, -1}, {0, 0}};
    MIGInterpreter_parse(in, c, &m, w->worker);
    std::free(message);
    return 0;
}
