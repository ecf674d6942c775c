/* PsWriterFilterFixture: the writer's own evaluation of its remote
 * readers' content filters, on the write road of a real participant and
 * service: readers linked with a best-effort writer through the service's
 * linking (their filters compiled by a content filter type the test
 * registers), each on a UDP socket on 127.0.0.1 that keeps the samples it
 * receives after real writes, and the recording writer-side filter type
 * and writer service slots. Used by the writer filter tests.
 * Threads: the test's, plus the facade's. */
#ifndef TESTS_PRESENTATION_PSWRITERFILTERFIXTURE_H
#define TESTS_PRESENTATION_PSWRITERFILTERFIXTURE_H

#include "presentation/CursorTestSupport.h"
#include "presentation/ContentFilterType.h"
#include "presentation/PsReaderWriter.h"
#include "presentation/PsServiceMatchModifyRemote.h"
#include "presentation/PsServiceMatchRemove.h"
#include "presentation/WriterHistoryDriver.h"

#include "PsServiceLinkWriterFixture.h"
#include "PsServiceMatchModifyRemoteTestSupport.h"
#include "reliability/FilterStatus.h"
#include "UpperBlockTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace linkwriter;

/* The test's filter type. An expression is "even" (passes even values)
 * or "atleast N"; the compiled filter is heap-held and finalized. */
struct Compiled {
    bool even;
    uint32_t least;
};
int g_evaluations = 0;
int g_finalizes = 0; /* the compiled filters finalize deleted */

void *compile(int32_t, void *, const char *expression, const char **, int32_t, void *,
              const char *, void *previous, int32_t *error)
{
    delete static_cast<Compiled *>(previous);
    *error = 0;
    auto *c = new Compiled{false, 0};
    if (std::strcmp(expression, "even") == 0) {
        c->even = true;
    } else if (std::strncmp(expression, "atleast ", 8) == 0) {
        c->least = static_cast<uint32_t>(std::strtoul(expression + 8, nullptr, 10));
    }
    return c;
}

bool passes(const Compiled *c, uint32_t v) { return c->even ? v % 2 == 0 : v >= c->least; }

int evaluateSample(int32_t, void *, void *compiled, const void *sample, const void *)
{
    ++g_evaluations;
    return passes(static_cast<const Compiled *>(compiled), *static_cast<const uint32_t *>(sample));
}

/* On serialized data: the stream stands after the encapsulation header. */
int evaluateSerialized(int32_t, void *, void *compiled, const void *stream, const void *)
{
    ++g_evaluations;
    auto *s = static_cast<JIXCdrStream *>(const_cast<void *>(stream));
    uint32_t v = 0;
    if (!JIXCdrStream_deserializePrimitiveArray(s, &v, 1, JIX_CDR_PRIMITIVE_UNSIGNED_LONG)) return 0;
    return passes(static_cast<const Compiled *>(compiled), v);
}

void finalize(int32_t, void *, void *compiled)
{
    ++g_finalizes;
    delete static_cast<Compiled *>(compiled);
}

/* A reader's UDP socket on 127.0.0.1: the values of the DATA submessages
 * of one writer that reach it. */
class DataSocket : public ReaderSocket {
public:
    /* Reads for about seconds and returns the values received from
     * writerOid, in arrival order. */
    std::vector<uint32_t> values(uint32_t writerOid, double seconds)
    {
        std::vector<uint32_t> out;
        visitSubmessages(static_cast<int>(seconds * 1000),
                         [&](const uint8_t *s, size_t length, bool little) {
                             if (s[0] == 0x15 && length >= 20) {
                                 dataValue(s, length, little, writerOid, &out);
                             }
                             return false;
                         });
        return out;
    }

private:
    static uint32_t read32(const uint8_t *p, bool little)
    {
        return little ? (uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                         (uint32_t(p[3]) << 24))
                      : ((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) |
                         uint32_t(p[3]));
    }
    static uint16_t read16(const uint8_t *p, bool little)
    {
        return little ? static_cast<uint16_t>(p[0] | (p[1] << 8))
                      : static_cast<uint16_t>((p[0] << 8) | p[1]);
    }
    /* The DATA submessage at s (length octets after its header). */
    static void dataValue(const uint8_t *s, size_t length, bool little, uint32_t writerOid,
                          std::vector<uint32_t> *out)
    {
        const uint8_t *body = s + 4;
        const uint32_t writer = (uint32_t(body[8]) << 24) | (uint32_t(body[9]) << 16) |
                                (uint32_t(body[10]) << 8) | body[11];
        if (writer != writerOid) return;
        size_t at = 4 + static_cast<size_t>(read16(body + 2, little)); /* past octetsToInlineQos */
        if ((s[1] & 0x02) != 0) { /* inline QoS up to its sentinel */
            for (;;) {
                if (at + 4 > length) return;
                const uint16_t id = read16(body + at, little);
                const uint16_t len = read16(body + at + 2, little);
                /* the sentinel's length word is not read: it ends the list */
                at += id == 0x0001 ? 4 : 4 + len;
                if (id == 0x0001) break;
            }
        }
        if ((s[1] & 0x04) == 0 || at + 8 > length) return; /* no data */
        const bool dataLittle = body[at + 1] == 1 || body[at + 1] == 3;
        out->push_back(read32(body + at + 4, dataLittle));
    }
};

/* The best-effort writer service's invalidate and assert calls, in
 * order ("invalidate <reader oid>", "assert <reader oid>"), each handed
 * on to the service's own slot. */
std::vector<std::string> g_serviceCalls;
COMMENDWriterService_invalidateRemoteReaderFilterFunction g_invalidate = nullptr;
COMMENDWriterService_assertRemoteReaderFunction g_assert = nullptr;

std::string callOf(const char *what, const MIGRtpsGuid *reader)
{
    char oid[16];
    std::snprintf(oid, sizeof oid, "%08x", reader != nullptr ? reader->objectId : 0u);
    return std::string(what) + " " + oid;
}
int recordInvalidate(COMMENDWriterService *service, uint32_t writerOid, const MIGRtpsGuid *reader,
                     REDAWorker *worker)
{
    g_serviceCalls.push_back(callOf("invalidate", reader));
    return g_invalidate(service, writerOid, reader, worker);
}
int recordAssert(COMMENDWriterService *service, REDAWeakReference *out, int32_t *existed,
                 const REDAWeakReference *writer, const void *unused, const MIGRtpsGuid *reader,
                 const MIGRtpsGuid *reported, int32_t acks, const COMMENDRemoteReaderInfo *info,
                 const void *property, REDAWorker *worker)
{
    g_serviceCalls.push_back(callOf("assert", reader));
    return g_assert(service, out, existed, writer, unused, reader, reported, acks, info, property,
                    worker);
}

constexpr uint32_t kWriter = 0x80000003u;

class PsWriterFilterTest : public PsServiceLinkWriterFixture {
protected:
    using Functions = PRESContentFilterTypeFunctions;

    void SetUp() override
    {
        PsServiceLinkWriterFixture::SetUp();
        g_evaluations = 0;
        registerFilterType("Parity", compile, evaluateSample, finalize, evaluateSerialized);
    }
    /* Registers the filter type name with these functions and no others
     * (the test unregisters it, or names it in moreTypes). */
    void registerFilterType(const char *name, decltype(Functions::compile) compileFn,
                            decltype(Functions::evaluate) evaluateFn,
                            decltype(Functions::finalize) finalizeFn,
                            decltype(Functions::evaluateOnSerialized) serializedFn = nullptr)
    {
        PRESContentFilterTypeFunctions f;
        std::memset(&f, 0, sizeof f);
        f.compile = compileFn;
        f.evaluate = evaluateFn;
        f.evaluateOnSerialized = serializedFn;
        f.finalize = finalizeFn;
        int reason = 0;
        ASSERT_TRUE(
            PRESParticipant_registerContentFilterType(participant, &reason, name, &f, 0, worker));
    }
    void TearDown() override
    {
        /* the matches' compiled filters, then the type, then the rest */
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->writerReaderMatchCursor[0],
                                                                &c, nullptr, worker));
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            auto *m = static_cast<PRESPsServiceMatchingRW *>(REDACursor_modifyReadWriteArea(c, nullptr));
            ASSERT_NE(nullptr, m);
            if (m->contentFilterPolicy != nullptr) {
                PRESParticipant_finalizeContentFilteredTopicPolicy(m->contentFilterPolicy);
                REDAFastBufferPool_returnBuffer(service->readerContentFilterPolicyPool,
                                                m->contentFilterPolicy);
                m->contentFilterPolicy = nullptr;
            }
            REDACursor_finishReadWriteArea(c);
        }
        REDACursor_finish(c);
        int reason = 0;
        void *object = nullptr;
        EXPECT_TRUE(PRESParticipant_unregisterContentFilterType(participant, &reason, "Parity",
                                                                &object, worker));
        for (const std::string &name : moreTypes) {
            EXPECT_TRUE(PRESParticipant_unregisterContentFilterType(participant, &reason,
                                                                    name.c_str(), &object, worker));
        }
        if (g_invalidate != nullptr) {
            service->beWriterService->invalidateRemoteReaderFilter = g_invalidate;
            service->beWriterService->assertRemoteReader = g_assert;
            g_invalidate = nullptr;
            g_assert = nullptr;
        }
        PsServiceLinkWriterFixture::TearDown();
    }

    /* From now on the best-effort writer service's invalidate and assert
     * calls are recorded in g_serviceCalls. */
    void recordServiceCalls()
    {
        COMMENDWriterService *bew = service->beWriterService;
        ASSERT_NE(nullptr, bew);
        g_serviceCalls.clear();
        if (g_invalidate != nullptr) return;
        g_invalidate = bew->invalidateRemoteReaderFilter;
        g_assert = bew->assertRemoteReader;
        bew->invalidateRemoteReaderFilter = recordInvalidate;
        bew->assertRemoteReader = recordAssert;
    }

    /* A best-effort (or, with reliable, a reliable) remote reader on
     * socket, filtered by expression (none: unfiltered), linked with the
     * writer. */
    REDAWeakReference addReader(uint32_t oid, DataSocket &socket, const char *expression,
                                const std::string &className = "Parity", bool reliable = false)
    {
        RemoteReader d;
        d.oid = oid;
        d.reliable = reliable;
        d.port = socket.port();
        const REDAWeakReference wr = addRemoteReader(d);
        if (expression != nullptr) setReaderFilter(wr, expression, className);
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        EXPECT_EQ(1, PRESPsService_linkToLocalWriter(service, &wr, worker)) << log.text();
        return wr;
    }

    /* Gives the remote reader wr the filter expression of className,
     * packed as the remote endpoint assertion stores it (none: no filter). */
    void setReaderFilter(const REDAWeakReference &wr, const char *expression,
                         const std::string &className = "Parity")
    {
        REDACursor *c = nullptr;
        auto *rw = static_cast<PRESPsServiceRemoteReaderRW *>(PRESTest_openRecord(
            service->remoteReaderCursor[0], &wr, "pres psRemoteReader", &c, worker));
        EXPECT_NE(nullptr, rw);
        if (rw != nullptr) {
            PRESContentFilterProperty &p = rw->contentFilterProperty;
            std::memset(&p, 0, sizeof p);
            if (expression != nullptr) {
                packed.push_back(std::string("FilteredA") + '\0' + "A" + '\0' + className + '\0' +
                                 expression + '\0');
                std::string &text = packed.back();
                char *base = &text[0];
                p.contentFilterTopicName = base;
                p.relatedTopicName = base + 10;
                p.filterClassName = base + 12;
                p.filterExpression = base + 12 + className.size() + 1;
                p.totalLength = static_cast<uint32_t>(text.size());
            }
        }
        if (c != nullptr) REDACursor_finish(c);
    }

    /* The modify-remote event's work for the remote reader wr (oid). */
    int modifyReader(const REDAWeakReference &wr, uint32_t oid)
    {
        PRESPsServiceEndpointEventStorage e = {};
        e.record = wr;
        e.objectId = oid;
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        const int ok = PRESPsService_modifyRemoteReaderInWrrTable(service, &e, worker);
        EXPECT_EQ(1, ok) << log.text();
        return ok;
    }

    /* What a data request for the stored sample sn of writer gets for
     * reader readerOid (filter index index), asked as the writer service
     * asks it, with the publisher's area held. */
    struct DataRequest {
        int requested = 0;
        int32_t found = 0;
        bool sample = false;
        int returned = 1;
        int evaluations = 0; /* the filter evaluations the request made */
        COMMENDFilterStatusWord result = {0, 0}; /* what the request leaves in its word */
    };
    DataRequest requestStored(const REDAWeakReference &writer, uint32_t index, uint32_t readerOid,
                              int64_t sn, COMMENDFilterStatusWord initial = {1, 1})
    {
        DataRequest r;
        r.result = initial;
        COMMENDWriterHandle handle;
        std::memset(&handle, 0, sizeof handle);
        std::memcpy(handle.word, &writer, sizeof writer);
        const COMMENDWriterSampleListener &l = service->commendListeners.writerSampleListener;
        MIGGeneratorSample *sample = nullptr;
        REDASequenceNumber first = {0, 0}, next = {0, 0}, firstVirtual = {0, 0}, value = {0, 0};
        const REDASequenceNumber wanted = {static_cast<int32_t>(sn >> 32),
                                           static_cast<uint32_t>(sn)};
        JIXNtpTime now = {0, 0};
        EXPECT_TRUE(clock->getTime(clock, &now));
        const MIGRtpsGuid reader = guidOf(readerOid);
        const int before = g_evaluations;
        EXPECT_TRUE(REDAWorker_enterExclusiveArea(worker, nullptr, groupEA));
        r.requested = l.onDataRequest(&l, &sample, &r.found, &first, &next, &firstVirtual, &value, 0,
                                      &handle, &wanted, static_cast<int32_t>(index),
                                      reinterpret_cast<int32_t *>(&r.result), &now, &reader, worker);
        r.evaluations = g_evaluations - before;
        r.sample = sample != nullptr;
        if (sample != nullptr) r.returned = l.onDataLoanFinish(&l, sample, &handle, worker);
        EXPECT_TRUE(REDAWorker_leaveExclusiveArea(worker, nullptr, groupEA));
        return r;
    }

    /* The verdict requestStored gets: 1 dropped, 0 passed, -1 no verdict
     * or no sample. */
    int storedVerdict(const REDAWeakReference &writer, uint32_t index, uint32_t readerOid,
                      int64_t sn)
    {
        const DataRequest r = requestStored(writer, index, readerOid, sn);
        EXPECT_EQ(1, r.returned);
        if (r.requested != 1 || r.found != 1 || (r.result.state & 1u) != 0) return -1;
        return static_cast<int>(r.result.status & 1u);
    }

    PRESPsWriter *handleOf(const REDAWeakReference &writer)
    {
        PRESPsWriter *h = nullptr;
        withWriter(writer, [&](PRESPsServiceWriterRW *w) { h = &w->writer; });
        return h;
    }

    std::deque<std::string> packed; /* the readers' filter properties */
    std::vector<std::string> moreTypes; /* filter types a test registered */

    /* The reference of reader oid's match record (invalid: none). */
    REDAWeakReference matchWROf(uint32_t oid)
    {
        return modifyremote::matchReference(
            service->writerReaderMatchCursor[0],
            [oid](const PRESPsServiceMatchKey &k) { return k.remoteGuid.objectId == oid; },
            worker);
    }

    /* The keys of the filtered records, in table order. */
    std::vector<PRESPsServiceFilteredKey> filteredKeys()
    {
        std::vector<PRESPsServiceFilteredKey> out;
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            service->filteredWriterRemoteReaderCursor[0], &c, nullptr, worker));
        if (c == nullptr) return out;
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            out.push_back(*static_cast<const PRESPsServiceFilteredKey *>(REDACursor_getKeyFnc(c)));
        }
        REDACursor_finish(c);
        return out;
    }

    /* Writers made from now on keep their samples for late joiners. */
    bool transientLocal = false;
    /* and keep this many (0: the default) and refilter so (-1: the default) */
    int32_t historyDepth = 0;
    int32_t refilter = -1;
    /* and allow this many reader filters (0: the default) */
    int32_t maxFilters = 0;
    void adjustWriterProperty(PRESPsServiceWriterProperty *p) override
    {
        if (transientLocal) p->durability.kind = 1;
        if (historyDepth > 0) p->history.depth = historyDepth;
        if (refilter >= 0) p->history.refilter = refilter;
        if (maxFilters > 0) p->writerResourceLimits.maxRemoteReaderFilters = maxFilters;
    }

    /* The match of reader oid. */
    Match matchOf(uint32_t oid)
    {
        for (const Match &m : matches()) {
            if (m.key.remoteGuid.objectId == oid) return m;
        }
        ADD_FAILURE() << "no match of " << std::hex << oid;
        return Match{};
    }

    int filteredRecordCount()
    {
        REDACursor *c = nullptr;
        EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            service->filteredWriterRemoteReaderCursor[0], &c, nullptr, worker));
        if (c == nullptr) return -1;
        const int n = REDACursor_getTableRecordCountFnc(c);
        REDACursor_finish(c);
        return n;
    }

    REDAWeakReference typeOf(const char *name)
    {
        PRESContentFilterTypeFunctions f;
        REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
        EXPECT_TRUE(PRESParticipant_lookupContentFilterType(participant, name, &f, &wr, 0, worker));
        return wr;
    }

    /* Removes the remote reader's record alone, as if it vanished after
     * matching: its match and filtered record stay. */
    void removeRemoteReaderRecord(const REDAWeakReference &reader)
    {
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(service->remoteReaderCursor[0], &c,
                                                                nullptr, worker));
        EXPECT_TRUE(REDACursor_lockTable(c, nullptr));
        EXPECT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &reader));
        EXPECT_TRUE(REDACursor_removeRecord(c, nullptr, nullptr));
        REDACursor_finish(c);
    }

    int write(PRESPsWriter *h, uint32_t value, int32_t *reason = nullptr)
    {
        return PRESPsWriter_writeInternal(h, reason, -1, nullptr, nullptr, &value, nullptr, worker);
    }

    /* The match of reader oid: its filter index. */
    uint32_t filterIndexOf(uint32_t oid)
    {
        for (const Match &m : matches()) {
            if (m.key.remoteGuid.objectId == oid) return m.rw.filterIndex;
        }
        return PRES_PS_SERVICE_NO_FILTER_INDEX;
    }

    REDAWeakReference makeFilteringWriter(bool optimizations, bool onSerialized)
    {
        const REDAWeakReference writer = makeWriter(kWriter, true);
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            w->link.writerSideFiltering = 1;
            w->enabled.properties.filterOptimization = optimizations ? 1 : 0;
            w->enabled.properties.keyOnlyFilterOptimization = 0;
            if (w->historyDriver != nullptr) {
                w->historyDriver->filterOnSerializedData = onSerialized ? 1 : 0;
            }
        });
        return writer;
    }
};

}  // namespace

#endif
