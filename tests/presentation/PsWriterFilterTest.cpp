/* The writer's own evaluation of its remote readers' content filters, on
 * the write road of a real participant and service: readers linked with
 * a best-effort writer through the service's linking (their filters
 * compiled by a content filter type the test registers), each on a UDP
 * socket on 127.0.0.1, and the samples each socket receives after real
 * writes. Also a reader that vanished after matching, and a filter the
 * writer's history cannot run. */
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

/* A filter type with writer-side operations: its writer compile keeps
 * each reader's compiled filter under the reader's cookie ("bad..." does
 * not compile), and its writer evaluate names the cookies whose filters
 * pass the sample. selfEvaluates: whether its compile takes the readers
 * (writer_side_optimizable). The type's state is its filter object (none:
 * g_type), which its writer attach makes the writer's attachment. */
struct WriterSideType {
    std::map<std::string, Compiled> readers; /* by cookie octets */
    bool selfEvaluates = true;
    int evaluations = 0;
    int finalizes = 0;
    int attaches = 0;
};
WriterSideType g_type;

std::string cookieOf(const void *cookie)
{
    return std::string(static_cast<const char *>(cookie), sizeof(REDAWeakReference));
}

void *writerAttach(void *filterObject, const PRESPsServiceFilterWriterAttachSizing *,
                   int32_t *error)
{
    auto *type = filterObject != nullptr ? static_cast<WriterSideType *>(filterObject) : &g_type;
    ++type->attaches;
    *error = 0;
    return type;
}
void writerDetach(void *, void *) {}
void writerCompile(void *, void *attachment, PRESPsServiceFilterWriterCompileFlags *flags,
                   const char *expression, const char *, int32_t, void *, const char *,
                   const void *cookie, int32_t *status)
{
    auto *type = static_cast<WriterSideType *>(attachment);
    EXPECT_NE(nullptr, type);
    if (std::strncmp(expression, "bad", 3) == 0) {
        *status = 1;
        return;
    }
    Compiled *c = static_cast<Compiled *>(compile(0, nullptr, expression, nullptr, 0, nullptr,
                                                  nullptr, nullptr, status));
    type->readers[cookieOf(cookie)] = *c;
    delete c;
    flags->keyOnly = 0;
    flags->writerSideOptimizable = type->selfEvaluates ? 1 : 0;
    *status = 0;
}
/* One writer evaluate's answer, lent until its return. */
struct LentCookies {
    PRESDDSSequence seq; /* first: the address the type hands out */
    std::vector<REDAWeakReference> *cookies;
};
PRESDDSSequence *writerEvaluate(void *, void *attachment, const void *sample,
                                const PRESFilterSampleInfo *, int32_t serialized)
{
    EXPECT_EQ(0, serialized);
    auto *type = static_cast<WriterSideType *>(attachment);
    ++type->evaluations;
    const uint32_t v = *static_cast<const uint32_t *>(sample);
    auto *lent = new LentCookies{PRESDDSSequence(), new std::vector<REDAWeakReference>};
    for (const auto &r : type->readers) {
        if (!passes(&r.second, v)) continue;
        REDAWeakReference wr;
        std::memcpy(&wr, r.first.data(), sizeof wr);
        lent->cookies->push_back(wr);
    }
    PRESDDSSequence_loanContiguous(&lent->seq, lent->cookies->data(),
                                   static_cast<int32_t>(lent->cookies->size()));
    return &lent->seq;
}
void writerFinalize(void *, void *attachment, const void *cookie)
{
    auto *type = static_cast<WriterSideType *>(attachment);
    ++type->finalizes;
    type->readers.erase(cookieOf(cookie));
}
void writerReturnLoan(void *, void *, PRESDDSSequence *seq)
{
    auto *lent = reinterpret_cast<LentCookies *>(seq);
    delete lent->cookies;
    delete lent;
}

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

/* Two readers of different filters and one without: each receives what
 * its filter passes; the writer's status holds the last verdicts. With
 * and without the pass lists, and with the filters run on the stored
 * serialized sample by the history driver. */
struct FilterCase {
    const char *what;
    bool optimizations;
    bool onSerialized;
};
class PsWriterFilterCases : public PsWriterFilterTest,
                            public ::testing::WithParamInterface<FilterCase> {};

TEST_P(PsWriterFilterCases, EachReaderReceivesTheSamplesItsFilterPasses)
{
    const FilterCase &c = GetParam();
    {
        SCOPED_TRACE(c.what);
        DataSocket even, atLeast3, all;
        ASSERT_TRUE(even.bound() && atLeast3.bound() && all.bound());
        const REDAWeakReference writer = makeFilteringWriter(c.optimizations, c.onSerialized);
        bool serialized = false;
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            ASSERT_NE(nullptr, w->historyDriver);
            serialized = PRESWriterHistoryDriver_filterOnSerializeData(w->historyDriver) != 0;
        });
        EXPECT_EQ(c.onSerialized, serialized);
        addReader(0x80000104u, even, "even");
        addReader(0x80000204u, atLeast3, "atleast 3");
        addReader(0x80000304u, all, nullptr);
        const uint32_t evenIndex = filterIndexOf(0x80000104u);
        const uint32_t atLeastIndex = filterIndexOf(0x80000204u);
        ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, evenIndex);
        ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, atLeastIndex);
        ASSERT_NE(evenIndex, atLeastIndex);
        EXPECT_EQ(PRES_PS_SERVICE_NO_FILTER_INDEX, filterIndexOf(0x80000304u));

        PRESPsWriter *h = handleOf(writer);
        ASSERT_NE(nullptr, h);
        g_evaluations = 0;
        LogCapture log;
        for (uint32_t v = 0; v < 6; ++v) ASSERT_EQ(1, write(h, v)) << log.text();
        EXPECT_EQ(12, g_evaluations); /* two filtered readers, six writes */
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            int32_t dropped = -1;
            ASSERT_EQ(1, COMMENDFilterStatus_getResult(&w->filterStatus,
                                                       static_cast<int32_t>(evenIndex), &dropped));
            EXPECT_EQ(1, dropped); /* 5 is odd */
            ASSERT_EQ(1, COMMENDFilterStatus_getResult(
                             &w->filterStatus, static_cast<int32_t>(atLeastIndex), &dropped));
            EXPECT_EQ(0, dropped);
            EXPECT_EQ(nullptr, w->filterStatus.directedReaders); /* the write's own list */
        });
        EXPECT_EQ((std::vector<uint32_t>{0, 2, 4}), even.values(kWriter, 1.0));
        EXPECT_EQ((std::vector<uint32_t>{3, 4, 5}), atLeast3.values(kWriter, 0.3));
        EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 5}), all.values(kWriter, 0.3));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PsWriterFilterCases,
                         ::testing::Values(FilterCase{"status bits only", false, false},
                                           FilterCase{"with the pass lists", true, false},
                                           FilterCase{"on serialized data through the driver",
                                                      false, true}),
                         [](const ::testing::TestParamInfo<FilterCase> &i) {
                             return std::string(i.param.optimizations  ? "PassLists"
                                                : i.param.onSerialized ? "SerializedThroughDriver"
                                                                       : "StatusBitsOnly");
                         });

/* Writes to filtered readers leave the service's inline-QoS pool as
 * they found it, for a writer without a list of its own (the filter
 * information then goes into a buffer of the pool), to a best-effort and
 * to a reliable reader: the reliable write left the filter information
 * in a pool buffer that the sample record went back without, one buffer
 * per write. Each reader still gets what its filter passes. */
TEST_F(PsWriterFilterTest, FilteredWritesGiveTheInlineQosBuffersBack)
{
    DataSocket bestEffort, reliable;
    ASSERT_TRUE(bestEffort.bound() && reliable.bound());
    const REDAWeakReference writer = makeFilteringWriter(false, false);
    withWriter(writer, [](PRESPsServiceWriterRW *w) { w->inlineQos.part.length = 0; });
    addReader(0x80000104u, bestEffort, "even");
    addReader(0x80000204u, reliable, "even", "Parity", true);
    ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, filterIndexOf(0x80000104u));
    ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, filterIndexOf(0x80000204u));
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    REDAFastBufferPoolInfo before;
    REDAFastBufferPool_getInfo(service->writerInlineQosPool, &before);
    LogCapture log;
    std::vector<uint32_t> passed;
    for (uint32_t v = 0; v < 10; ++v) { /* more than the pool's first buffers */
        ASSERT_EQ(1, write(h, v)) << v << " " << log.text();
        REDAFastBufferPoolInfo after;
        REDAFastBufferPool_getInfo(service->writerInlineQosPool, &after);
        EXPECT_EQ(before.inUseCount, after.inUseCount) << "after the write of " << v;
        if (v % 2 == 0) passed.push_back(v);
    }
    EXPECT_EQ(passed, bestEffort.values(kWriter, 1.0));
    EXPECT_EQ(passed, reliable.values(kWriter, 0.3));
}

/* A reader whose record went away after matching gives its filter index
 * back at the next write, once, and the others keep being filtered; a
 * reader linked later takes the index in place of the vanished one. */
TEST_F(PsWriterFilterTest, AVanishedReaderGivesItsIndexBackOnce)
{
    DataSocket gone, kept;
    ASSERT_TRUE(gone.bound() && kept.bound());
    const REDAWeakReference writer = makeFilteringWriter(false, false);
    const REDAWeakReference goneReader = addReader(0x80000104u, gone, "even");
    addReader(0x80000204u, kept, "atleast 3");
    const uint32_t goneIndex = filterIndexOf(0x80000104u);
    int32_t before = 0;
    withWriter(writer, [&](PRESPsServiceWriterRW *w) { before = w->assignedFilterCount; });
    ASSERT_EQ(2, before);

    removeRemoteReaderRecord(goneReader);

    PRESPsWriter *h = handleOf(writer);
    g_evaluations = 0;
    ASSERT_EQ(1, write(h, 4));
    ASSERT_EQ(1, write(h, 1));
    EXPECT_EQ(2, g_evaluations); /* the kept reader only */
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        EXPECT_EQ(1, w->assignedFilterCount);
        int32_t dropped = 0;
        EXPECT_EQ(0, COMMENDFilterStatus_getResult(&w->filterStatus,
                                                   static_cast<int32_t>(goneIndex), &dropped));
    });
    EXPECT_EQ((std::vector<uint32_t>{4}), kept.values(kWriter, 1.0));

    /* the next reader takes the index, its record replaces the vanished
     * reader's, and it is linked and filtered with it */
    DataSocket late;
    ASSERT_TRUE(late.bound());
    addReader(0x80000304u, late, "even");
    EXPECT_EQ(goneIndex, filterIndexOf(0x80000304u));
    EXPECT_EQ(2, filteredRecordCount());
    g_evaluations = 0;
    for (uint32_t v = 0; v < 6; ++v) ASSERT_EQ(1, write(h, v));
    EXPECT_EQ(12, g_evaluations);
    withWriter(writer, [&](PRESPsServiceWriterRW *w) { EXPECT_EQ(2, w->assignedFilterCount); });
    EXPECT_EQ((std::vector<uint32_t>{0, 2, 4}), late.values(kWriter, 1.0));
    EXPECT_EQ((std::vector<uint32_t>{3, 4, 5}), kept.values(kWriter, 0.3));
}

/* The match of a vanished reader going away after a write gave its index
 * back does not give the index back a second time: the writer goes on
 * counting the index of the reader that keeps it, and so on filtering for
 * it. */
TEST_F(PsWriterFilterTest, AVanishedReadersMatchGoingAwayLeavesTheOtherIndicesCounted)
{
    DataSocket gone, kept;
    ASSERT_TRUE(gone.bound() && kept.bound());
    const REDAWeakReference writer = makeFilteringWriter(false, false);
    const REDAWeakReference goneReader = addReader(0x80000104u, gone, "even");
    addReader(0x80000204u, kept, "atleast 3");
    removeRemoteReaderRecord(goneReader);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_EQ(1, write(h, 4));
    withWriter(writer, [&](PRESPsServiceWriterRW *w) { EXPECT_EQ(1, w->assignedFilterCount); });

    const MIGRtpsGuid guid = guidOf(0x80000104u);
    {
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        ASSERT_EQ(1, PRESPsService_removeRemoteReaderPairInWrrTable(service, &guid, kWriter, "test",
                                                                    worker))
            << log.text();
    }
    withWriter(writer, [&](PRESPsServiceWriterRW *w) { EXPECT_EQ(1, w->assignedFilterCount); });
    g_evaluations = 0;
    for (uint32_t v = 0; v < 6; ++v) ASSERT_EQ(1, write(h, v));
    EXPECT_EQ(6, g_evaluations);
    EXPECT_EQ((std::vector<uint32_t>{4, 3, 4, 5}), kept.values(kWriter, 1.0));
}

/* A filter type going away takes its readers' filters with it: their
 * matches lose the compiled filter and the index, the writer frees the
 * index and forgets the filtered record, and the readers receive every
 * sample; readers of another type stay filtered. A writer being destroyed
 * keeps its index and record. */
TEST_F(PsWriterFilterTest, AFilterTypeGoingAwayUnfiltersItsReadersOnly)
{
    ASSERT_NO_FATAL_FAILURE(
        registerFilterType("Range", compile, evaluateSample, finalize, evaluateSerialized));
    int reason = 0;
    DataSocket even, atLeast3, all;
    ASSERT_TRUE(even.bound() && atLeast3.bound() && all.bound());
    const REDAWeakReference writer = makeFilteringWriter(false, false);
    addReader(0x80000104u, even, "even");
    addReader(0x80000204u, atLeast3, "atleast 3", "Range");
    addReader(0x80000304u, all, nullptr);
    const uint32_t rangeIndex = filterIndexOf(0x80000204u);
    const uint32_t parityIndex = filterIndexOf(0x80000104u);
    ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, parityIndex);
    ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, rangeIndex);
    ASSERT_EQ(2, filteredRecordCount());

    const REDAWeakReference parity = typeOf("Parity");
    for (int round = 0; round < 2; ++round) { /* the second finds nothing more to do */
        SCOPED_TRACE(round);
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        reason = PRES_RETCODE_ERROR;
        EXPECT_EQ(1, PRESPsService_finalizeFilteredRemoteReader(service, &reason, &parity, worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        EXPECT_FALSE(log.contains("!")) << log.text();
        const Match gone = matchOf(0x80000104u);
        EXPECT_EQ(nullptr, gone.rw.contentFilterPolicy);
        EXPECT_EQ(PRES_PS_SERVICE_NO_FILTER_INDEX, gone.rw.filterIndex);
        const Match kept = matchOf(0x80000204u);
        EXPECT_NE(nullptr, kept.rw.contentFilterPolicy);
        EXPECT_EQ(rangeIndex, kept.rw.filterIndex);
        EXPECT_EQ(1, filteredRecordCount());
        withWriter(writer, [&](PRESPsServiceWriterRW *w) { EXPECT_EQ(1, w->assignedFilterCount); });
    }

    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    g_evaluations = 0;
    for (uint32_t v = 0; v < 6; ++v) ASSERT_EQ(1, write(h, v));
    EXPECT_EQ(6, g_evaluations); /* the Range reader only */
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 5}), even.values(kWriter, 1.0));
    EXPECT_EQ((std::vector<uint32_t>{3, 4, 5}), atLeast3.values(kWriter, 0.3));
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 5}), all.values(kWriter, 0.3));

    /* the freed index goes to the next filtered reader; the writer service
     * forgot it for the unfiltered one, which still receives everything */
    DataSocket atLeast5;
    ASSERT_TRUE(atLeast5.bound());
    addReader(0x80000404u, atLeast5, "atleast 5", "Range");
    EXPECT_EQ(parityIndex, filterIndexOf(0x80000404u));
    for (uint32_t v = 0; v < 6; ++v) ASSERT_EQ(1, write(h, v));
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 5}), even.values(kWriter, 1.0));
    EXPECT_EQ((std::vector<uint32_t>{5}), atLeast5.values(kWriter, 0.3));

    /* a writer being destroyed: the policy goes, the index and the record
     * stay for the destruction */
    int32_t state = 0;
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        state = w->writer.state;
        w->writer.state = PRES_PS_ENTITY_STATE_DESTROYING;
    });
    const REDAWeakReference range = typeOf("Range");
    EXPECT_EQ(1, PRESPsService_finalizeFilteredRemoteReader(service, nullptr, &range, worker));
    EXPECT_EQ(nullptr, matchOf(0x80000204u).rw.contentFilterPolicy);
    EXPECT_EQ(nullptr, matchOf(0x80000404u).rw.contentFilterPolicy);
    EXPECT_EQ(2, filteredRecordCount());
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        EXPECT_EQ(2, w->assignedFilterCount);
        w->writer.state = state;
    });
    void *object = nullptr;
    EXPECT_TRUE(
        PRESParticipant_unregisterContentFilterType(participant, &reason, "Range", &object, worker));
}

/* A filter type going away while another thread copies the match records
 * (as the remote-endpoint change paths and the activity check do, checked
 * by the record's epoch): the compiled filter and the index it takes from
 * each of its readers' matches are stored while a copy may read them (a
 * plain store there is a data race ThreadSanitizer reports), and every
 * such reader is left unfiltered, the other type's reader filtered. */
TEST_F(PsWriterFilterTest, AFilterTypeGoingAwayWhileMatchesAreCopiedUnfiltersItsReaders)
{
    ASSERT_NO_FATAL_FAILURE(
        registerFilterType("Range", compile, evaluateSample, finalize, evaluateSerialized));
    makeFilteringWriter(false, false);
    DataSocket sockets[4];
    const uint32_t parityOids[3] = {0x80000104u, 0x80000204u, 0x80000304u};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(sockets[i].bound());
        addReader(parityOids[i], sockets[i], "even");
    }
    ASSERT_TRUE(sockets[3].bound());
    addReader(0x80000404u, sockets[3], "atleast 3", "Range");
    const uint32_t rangeIndex = filterIndexOf(0x80000404u);
    ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, rangeIndex);
    jixtest::MatchCopyThread copier(factory,
                                    readEachMatchMatched(service->writerReaderMatchCursor[0]));
    copier.expectCopying();
    const REDAWeakReference parity = typeOf("Parity");
    int reason = PRES_RETCODE_ERROR;
    {
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        EXPECT_EQ(1, PRESPsService_finalizeFilteredRemoteReader(service, &reason, &parity, worker));
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
    EXPECT_EQ(PRES_RETCODE_OK, reason);
    copier.stop();
    for (uint32_t oid : parityOids) {
        const Match m = matchOf(oid);
        EXPECT_EQ(nullptr, m.rw.contentFilterPolicy) << std::hex << oid;
        EXPECT_EQ(PRES_PS_SERVICE_NO_FILTER_INDEX, m.rw.filterIndex) << std::hex << oid;
    }
    EXPECT_NE(nullptr, matchOf(0x80000404u).rw.contentFilterPolicy);
    EXPECT_EQ(rangeIndex, filterIndexOf(0x80000404u));
    void *object = nullptr;
    EXPECT_TRUE(
        PRESParticipant_unregisterContentFilterType(participant, &reason, "Range", &object, worker));
}

/* A filter type going away also takes the compiled filters of its
 * readers that hold no filter index (their writer does not filter itself,
 * or its indices are all taken): each is finalized during the type's
 * fan-out and its match left without a policy, so a later removal of the
 * reader no longer calls the finalize of a type that is gone. */
struct IndexlessCase {
    const char *name;
    bool writerFilters;
    int32_t maxFilters; /* 0: the default */
    int indexed;        /* the readers that got an index */
};
class PsWriterFilterIndexless : public PsWriterFilterTest,
                                public ::testing::WithParamInterface<IndexlessCase> {};

TEST_P(PsWriterFilterIndexless, AFilterTypeGoingAwayFinalizesTheReadersItCompiled)
{
    const IndexlessCase &c = GetParam();
    maxFilters = c.maxFilters;
    DataSocket first, second;
    ASSERT_TRUE(first.bound() && second.bound());
    if (c.writerFilters) {
        makeFilteringWriter(false, false);
    } else {
        makeWriter(kWriter, true);
    }
    const uint32_t oids[2] = {0x80000104u, 0x80000204u};
    addReader(oids[0], first, "even");
    addReader(oids[1], second, "atleast 3");
    int indexed = 0;
    for (uint32_t oid : oids) {
        ASSERT_NE(nullptr, matchOf(oid).rw.contentFilterPolicy);
        if (filterIndexOf(oid) != PRES_PS_SERVICE_NO_FILTER_INDEX) ++indexed;
    }
    ASSERT_EQ(c.indexed, indexed);

    g_finalizes = 0;
    const REDAWeakReference parity = typeOf("Parity");
    {
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        int reason = PRES_RETCODE_ERROR;
        EXPECT_EQ(1, PRESPsService_finalizeFilteredRemoteReader(service, &reason, &parity, worker));
        EXPECT_EQ(PRES_RETCODE_OK, reason);
        EXPECT_FALSE(log.contains("!")) << log.text();
    }
    for (uint32_t oid : oids) {
        EXPECT_EQ(nullptr, matchOf(oid).rw.contentFilterPolicy) << std::hex << oid;
        EXPECT_EQ(PRES_PS_SERVICE_NO_FILTER_INDEX, filterIndexOf(oid)) << std::hex << oid;
    }
    EXPECT_EQ(2, g_finalizes);
    EXPECT_EQ(0, filteredRecordCount());

    const MIGRtpsGuid gone = guidOf(oids[1]);
    ASSERT_EQ(1, PRESPsService_removeRemoteReaderInWrrTable(service, &gone, worker));
    EXPECT_EQ(2, g_finalizes);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, PsWriterFilterIndexless,
    ::testing::Values(IndexlessCase{"AWriterThatDoesNotFilter", false, 0, 0},
                      IndexlessCase{"AWriterWhoseIndicesAreTaken", true, 1, 1}),
    [](const ::testing::TestParamInfo<IndexlessCase> &i) { return std::string(i.param.name); });

/* A filter the history cannot run fails the write with the step's
 * message and nothing is sent; later writes are filtered again. */
TEST_F(PsWriterFilterTest, AFilterThatCannotRunFailsTheWrite)
{
    DataSocket even;
    ASSERT_TRUE(even.bound());
    const REDAWeakReference writer = makeFilteringWriter(false, true);
    addReader(0x80000104u, even, "even");
    REDASequenceNumber lastBefore = {0, 0};
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        w->historyDriver->hasPlainCdrEncapsulation = 0; /* no plain CDR to filter on */
        lastBefore = w->write.highestSn[0];
    });
    PRESPsWriter *h = handleOf(writer);
    PresMasks masks{0xFFFF, 0xFF};
    LogCapture log;
    int32_t reason = 0;
    EXPECT_EQ(0, write(h, 2, &reason));
    EXPECT_EQ(PRES_RETCODE_ERROR, reason);
    EXPECT_TRUE(log.contains("filter remote readers (unkeyed)")) << log.text();
    EXPECT_TRUE(log.contains("CDR encapsulation support is required")) << log.text();
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        EXPECT_EQ(lastBefore.high, w->write.highestSn[0].high);
        EXPECT_EQ(lastBefore.low, w->write.highestSn[0].low); /* nothing handed on */
        w->historyDriver->hasPlainCdrEncapsulation = 1;
    });
    EXPECT_TRUE(even.values(kWriter, 0.5).empty());
    /* the writer goes on: the next write is filtered and sent */
    ASSERT_EQ(1, write(h, 3)) << log.text();
    ASSERT_EQ(1, write(h, 4)) << log.text();
    EXPECT_EQ((std::vector<uint32_t>{4}), even.values(kWriter, 1.0));
}

/* A repair request for a filtered reader that matched after the sample
 * was written, from a writer that refilters on demand: the writer
 * service's data request finds the reader's filtered record (under the
 * selectors linking gave it) and hands the reader's filter to the
 * history, which evaluates it on the stored sample. */
TEST_F(PsWriterFilterTest, ADataRequestRefiltersWithTheReadersFilter)
{
    transientLocal = true; /* the sample stays for the late reader */
    const REDAWeakReference writer = makeFilteringWriter(false, false);
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        ASSERT_NE(nullptr, w->historyDriver);
        w->qos.history.refilter = 2;
        w->historyDriver->property.refilterKind = 2;
    });
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, write(h, 3)); /* number 1, before any reader */
    DataSocket even;
    ASSERT_TRUE(even.bound());
    addReader(0x80000104u, even, "even");
    const uint32_t index = filterIndexOf(0x80000104u);
    ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, index);
    /* the record linking made, and its selectors */
    bool recorded = false;
    {
        REDACursor *c = nullptr;
        ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(
            service->filteredWriterRemoteReaderCursor[0], &c, nullptr, worker));
        REDACursor_gotoTopFnc(c);
        while (REDACursor_gotoNextFnc(c)) {
            const auto *key = static_cast<const PRESPsServiceFilteredKey *>(REDACursor_getKeyFnc(c));
            if (key->filterIndex == index) recorded = true;
        }
        REDACursor_finish(c);
    }
    ASSERT_TRUE(recorded);

    g_evaluations = 0;
    LogCapture log;
    const DataRequest r = requestStored(writer, index, 0x80000104u, 1, {0, 0});
    ASSERT_EQ(1, r.requested) << log.text();
    ASSERT_EQ(1, r.found) << log.text();
    EXPECT_TRUE(r.sample);
    EXPECT_EQ(1, r.returned);
    EXPECT_EQ(1, r.evaluations) << log.text();
    EXPECT_FALSE(log.contains("no policy to refilter")) << log.text();
    EXPECT_EQ(0u, r.result.state & 1u);  /* a verdict for this reader */
    EXPECT_EQ(1u, r.result.status & 1u); /* 3 is odd: dropped */
}

/* A writer that refilters nothing leaves the samples it stored before a
 * filtered reader matched unjudged for that reader: a repair of one gets
 * no verdict, whatever the writer's last write decided for the reader;
 * the samples written since carry their own verdicts. */
TEST_F(PsWriterFilterTest, ASampleTheHistoryNeverJudgedGetsNoVerdict)
{
    transientLocal = true;
    historyDepth = 4;
    refilter = PRES_PS_REFILTER_NONE;
    const REDAWeakReference writer = makeFilteringWriter(false, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, write(h, 2)); /* number 1, before the reader */
    DataSocket even;
    ASSERT_TRUE(even.bound());
    const uint32_t oid = 0x80000104u;
    addReader(oid, even, "even");
    const uint32_t index = filterIndexOf(oid);
    ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, index);
    struct Step {
        uint32_t value;    /* written next, as number 2, then 3 */
        int verdicts[3];   /* of numbers 1 to 3: 1 dropped, 0 passed, -1 none */
    };
    const Step steps[] = {{3, {-1, 1, -1}}, {4, {-1, 1, 0}}};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.value);
        LogCapture log;
        ASSERT_EQ(1, write(h, step.value)) << log.text();
        for (int64_t sn = 1; sn <= 3; ++sn) {
            EXPECT_EQ(step.verdicts[sn - 1], storedVerdict(writer, index, oid, sn)) << "sn " << sn;
        }
    }
    EXPECT_EQ((std::vector<uint32_t>{4}), even.values(kWriter, 1.0));
}

/* The refilter kind a writer is configured with reaches its history in
 * the history's own numbering, and a reader that matches after samples
 * were stored finds them judged (ALL) or unjudged (NONE) for it; on
 * demand, the repair judges them. */
struct RefilterCase {
    const char *what;
    int32_t refilter;   /* the writer's history QoS */
    int32_t driverKind; /* what its history driver holds */
    int verdicts[3];    /* of the stored values 1 to 3 for "even": 1 dropped, -1 none */
};
void PrintTo(const RefilterCase &c, std::ostream *os) { *os << c.what; }
class PsWriterRefilterKind : public PsWriterFilterTest,
                             public ::testing::WithParamInterface<RefilterCase> {};

TEST_P(PsWriterRefilterKind, TheConfiguredKindIsTheHistorysAndHasItsEffect)
{
    const RefilterCase &c = GetParam();
    transientLocal = true;
    historyDepth = 4;
    refilter = c.refilter;
    const REDAWeakReference writer = makeFilteringWriter(false, false);
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        ASSERT_NE(nullptr, w->historyDriver);
        EXPECT_EQ(c.driverKind, w->historyDriver->property.refilterKind);
    });
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    for (uint32_t v = 1; v <= 3; ++v) ASSERT_EQ(1, write(h, v));
    DataSocket socket;
    ASSERT_TRUE(socket.bound());
    const uint32_t oid = 0x80000104u;
    g_evaluations = 0;
    addReader(oid, socket, "even");
    const uint32_t index = filterIndexOf(oid);
    ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, index);
    /* ALL judged every stored sample at the match, the others none */
    EXPECT_EQ(c.refilter == PRES_PS_REFILTER_ALL ? 3 : 0, g_evaluations);
    for (int64_t sn = 1; sn <= 3; ++sn) {
        EXPECT_EQ(c.verdicts[sn - 1], storedVerdict(writer, index, oid, sn)) << "sn " << sn;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PsWriterRefilterKind,
    ::testing::Values(
        RefilterCase{"All", PRES_PS_REFILTER_ALL, PRES_WRITERHISTORYDRIVER_REFILTER_ALL, {1, 0, 1}},
        RefilterCase{"None", PRES_PS_REFILTER_NONE, PRES_WRITERHISTORYDRIVER_REFILTER_NONE,
                     {-1, -1, -1}},
        RefilterCase{"OnDemand", PRES_PS_REFILTER_ON_DEMAND,
                     PRES_WRITERHISTORYDRIVER_REFILTER_ON_DEMAND, {1, 0, 1}}),
    [](const ::testing::TestParamInfo<RefilterCase> &i) { return std::string(i.param.what); });

/* A repair reports the verdict of a reader whatever its filter index:
 * 31 (the last inline one), 32 (the first of the status's array) and the
 * last the writer allows. The indices below are taken by stand-ins for
 * other filtered readers, so that each reader gets the index asked. */
TEST_F(PsWriterFilterTest, ARepairReportsTheVerdictOfEveryFilterIndex)
{
    constexpr int32_t kFilters = 64;
    transientLocal = true;
    historyDepth = 4;
    refilter = PRES_PS_REFILTER_ALL;
    maxFilters = kFilters;
    const REDAWeakReference writer = makeFilteringWriter(false, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    for (uint32_t v = 1; v <= 3; ++v) ASSERT_EQ(1, write(h, v)); /* numbers 1 to 3 */
    /* Takes every free index below index in the writer's status. */
    auto takeBelow = [&](int32_t index) {
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            ASSERT_EQ(static_cast<uint32_t>(kFilters), w->filterCapacity);
            COMMENDFilterStatusWord *pair = nullptr;
            for (int32_t i = 0; i < index; ++i) {
                pair = COMMENDFilterStatus_getPair(&w->filterStatus, i);
                ASSERT_NE(nullptr, pair) << i;
                pair->state &= ~(1u << (i % 32));
            }
        });
    };
    struct Case {
        int32_t index;
        const char *expression;
        int verdicts[3]; /* of the values 1 to 3: 1 dropped */
    } const cases[] = {
        {31, "even", {1, 0, 1}},
        {32, "atleast 3", {1, 1, 0}},
        {kFilters - 1, "atleast 2", {1, 0, 0}},
    };
    std::deque<DataSocket> sockets;
    uint32_t oid = 0x80000104u;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        takeBelow(c.index);
        sockets.emplace_back();
        ASSERT_TRUE(sockets.back().bound());
        addReader(oid, sockets.back(), c.expression);
        ASSERT_EQ(static_cast<uint32_t>(c.index), filterIndexOf(oid));
        for (int64_t sn = 1; sn <= 3; ++sn) {
            EXPECT_EQ(c.verdicts[sn - 1], storedVerdict(writer, static_cast<uint32_t>(c.index), oid, sn))
                << "sn " << sn;
        }
        /* the request leaves the index in use */
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            const COMMENDFilterStatusWord *pair = COMMENDFilterStatus_getPair(&w->filterStatus, c.index);
            ASSERT_NE(nullptr, pair);
            EXPECT_EQ(0u, pair->state & (1u << (c.index % 32)));
        });
        oid += 0x100;
    }
}

/* A reader that changes its filter expression keeps its filter index,
 * and the writer's stored samples are filtered again with the new
 * expression, for a writer that refilters its whole history: a repair
 * of each stored sample gets the new filter's verdict (without the
 * refilter, each would get the writer's last verdict). */
TEST_F(PsWriterFilterTest, AChangedFilterRefiltersTheStoredSamplesForItsKeptIndex)
{
    transientLocal = true;
    historyDepth = 4;
    refilter = PRES_PS_REFILTER_ALL;
    const REDAWeakReference writer = makeFilteringWriter(false, false);
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        ASSERT_NE(nullptr, w->historyDriver);
        EXPECT_EQ(PRES_WRITERHISTORYDRIVER_REFILTER_ALL, w->historyDriver->property.refilterKind);
    });
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    for (uint32_t v = 1; v <= 4; ++v) ASSERT_EQ(1, write(h, v)); /* numbers 1 to 4 */
    DataSocket socket;
    ASSERT_TRUE(socket.bound());
    const uint32_t oid = 0x80000104u;
    const REDAWeakReference reader = addReader(oid, socket, "atleast 9");
    const uint32_t index = filterIndexOf(oid);
    ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, index);
    /* the reader's first filter already judged the stored samples */
    for (int64_t sn = 1; sn <= 4; ++sn) {
        EXPECT_EQ(1, storedVerdict(writer, index, oid, sn)) << "sn " << sn;
    }

    struct Step {
        const char *expression;
        int verdicts[4]; /* of the values 1 to 4: 1 dropped */
    };
    const Step steps[] = {{"even", {1, 0, 1, 0}}, {"atleast 3", {1, 1, 0, 0}}, {"even", {1, 0, 1, 0}}};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.expression);
        setReaderFilter(reader, step.expression);
        g_evaluations = 0;
        ASSERT_EQ(1, modifyReader(reader, oid));
        EXPECT_EQ(4, g_evaluations); /* each stored sample once */
        EXPECT_EQ(index, filterIndexOf(oid));
        EXPECT_EQ(1, filteredRecordCount());
        for (int64_t sn = 1; sn <= 4; ++sn) {
            EXPECT_EQ(step.verdicts[sn - 1], storedVerdict(writer, index, oid, sn)) << "sn " << sn;
        }
    }
}

/* A second filter type, "Window": "low high" passes low <= v <= high.
 * Its compiled filter is of its own kind; its compile notes any previous
 * filter it is handed (a Parity filter would be taken for a Window). */
struct Window {
    uint32_t low;
    uint32_t high;
};
int g_windowHandedPrevious = 0;
int g_windowFinalizes = 0;

void *compileWindow(int32_t, void *, const char *expression, const char **, int32_t, void *,
                    const char *, void *previous, int32_t *error)
{
    if (previous != nullptr) ++g_windowHandedPrevious; /* left alone: not ours to read */
    *error = 0;
    auto *w = new Window{0, 0};
    if (std::sscanf(expression, "%u %u", &w->low, &w->high) != 2) *error = 1;
    if (*error != 0) {
        delete w;
        return nullptr;
    }
    return w;
}

int evaluateWindow(int32_t, void *, void *compiled, const void *sample, const void *)
{
    const auto *w = static_cast<const Window *>(compiled);
    const uint32_t v = *static_cast<const uint32_t *>(sample);
    return v >= w->low && v <= w->high;
}

void finalizeWindow(int32_t, void *, void *compiled)
{
    ++g_windowFinalizes;
    delete static_cast<Window *>(compiled);
}

/* A matched reader whose re-announced filter names another filter type:
 * the new type compiles it afresh and the old filter is finalized by its
 * own type, after a compile that succeeded and after one that failed;
 * the reader then gets what the new filter passes. (The old filter was
 * handed to the new type's compile as its previous one, which takes it
 * for one of its own.) */
TEST_F(PsWriterFilterTest, AFilterOfAnotherTypeIsNotHandedToTheNewTypesCompile)
{
    ASSERT_NO_FATAL_FAILURE(
        registerFilterType("Window", compileWindow, evaluateWindow, finalizeWindow));
    moreTypes.push_back("Window");
    g_windowHandedPrevious = 0;
    g_windowFinalizes = 0;
    g_finalizes = 0;

    const REDAWeakReference writer = makeFilteringWriter(false, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    DataSocket socket;
    ASSERT_TRUE(socket.bound());
    const uint32_t oid = 0x80000104u;
    const REDAWeakReference reader = addReader(oid, socket, "even");
    ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, filterIndexOf(oid));

    struct Step {
        const char *expression;
        const char *className;
        int parityFinalizes; /* of the Parity filters, by this step */
        int windowFinalizes;
        std::vector<uint32_t> received; /* of the values 1 to 6 */
    };
    const Step steps[] = {
        {"2 4", "Window", 1, 0, {2, 3, 4}},
        {"atleast 5", "Parity", 1, 1, {5, 6}},
        {"no window", "Window", 2, 1, {1, 2, 3, 4, 5, 6}}, /* does not compile */
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string(step.className) + " " + step.expression);
        setReaderFilter(reader, step.expression, step.className);
        LogCapture log;
        ASSERT_EQ(1, modifyReader(reader, oid)) << log.text();
        EXPECT_EQ(0, g_windowHandedPrevious);
        EXPECT_EQ(step.parityFinalizes, g_finalizes);
        EXPECT_EQ(step.windowFinalizes, g_windowFinalizes);
        for (uint32_t v = 1; v <= 6; ++v) ASSERT_EQ(1, write(h, v)) << log.text();
        EXPECT_EQ(step.received, socket.values(kWriter, 0.5));
    }
}

/* A third filter type, "Keeper", with Parity's expressions ("even",
 * "atleast N"; anything else does not compile). Its compile takes the
 * previous filter it is handed only when it compiles: after a failed
 * compile the previous filter is still the caller's, as a content-filtered
 * topic's rollback keeps it. g_keepersLive counts its compiled filters. */
int g_keepersLive = 0;

void *compileKeeper(int32_t, void *, const char *expression, const char **, int32_t, void *,
                    const char *, void *previous, int32_t *error)
{
    *error = 0;
    if (std::strcmp(expression, "even") != 0 && std::strncmp(expression, "atleast ", 8) != 0) {
        *error = 1;
        return nullptr;
    }
    if (previous != nullptr) {
        --g_keepersLive;
        delete static_cast<Compiled *>(previous);
    }
    ++g_keepersLive;
    return compile(0, nullptr, expression, nullptr, 0, nullptr, nullptr, nullptr, error);
}

void finalizeKeeper(int32_t, void *, void *compiled)
{
    --g_keepersLive;
    delete static_cast<Compiled *>(compiled);
}

/* A matched reader whose re-announced filter of the same type does not
 * compile is served without a filter, and its old filter, which the
 * failed compile left to the writer, is finalized; a filter it gains
 * again is compiled as a new one. (The writer took the old filter for
 * taken over by the failed compile and never finalized it.) */
TEST_F(PsWriterFilterTest, AFailedCompileOfTheSameTypeLeavesTheOldFilterToBeFinalized)
{
    ASSERT_NO_FATAL_FAILURE(
        registerFilterType("Keeper", compileKeeper, evaluateSample, finalizeKeeper));
    moreTypes.push_back("Keeper");
    g_keepersLive = 0;

    const REDAWeakReference writer = makeFilteringWriter(true, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    DataSocket socket;
    ASSERT_TRUE(socket.bound());
    const uint32_t oid = 0x80000104u;
    const REDAWeakReference reader = addReader(oid, socket, "even", "Keeper");
    ASSERT_EQ(1, g_keepersLive);

    struct Step {
        const char *expression;
        int live;                       /* Keeper filters left after the change */
        std::vector<uint32_t> received; /* of the values 1 to 6 */
    };
    const Step steps[] = {
        {"atleast 4", 1, {4, 5, 6}},
        {"no filter here", 0, {1, 2, 3, 4, 5, 6}}, /* does not compile */
        {"even", 1, {2, 4, 6}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.expression);
        setReaderFilter(reader, step.expression, "Keeper");
        LogCapture log;
        ASSERT_EQ(1, modifyReader(reader, oid)) << log.text();
        EXPECT_EQ(step.live, g_keepersLive);
        for (uint32_t v = 1; v <= 6; ++v) ASSERT_EQ(1, write(h, v)) << log.text();
        EXPECT_EQ(step.received, socket.values(kWriter, 0.5));
    }
}

/* With the writer's pass lists in use, a reader that drops its filter
 * joins the writer's unfiltered list and receives every sample again;
 * taking a filter back puts it under the writer's filtering again. */
TEST_F(PsWriterFilterTest, ADroppedOrTakenFilterMovesTheReaderOnOrOffTheUnfilteredList)
{
    const REDAWeakReference writer = makeFilteringWriter(true, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    DataSocket socket, other;
    ASSERT_TRUE(socket.bound() && other.bound());
    const uint32_t oid = 0x80000104u;
    const REDAWeakReference reader = addReader(oid, socket, "even");
    addReader(0x80000204u, other, "atleast 2");
    auto inUnfilteredList = [&] {
        bool in = false;
        const Match m = matchOf(oid);
        withWriter(writer, [&](PRESPsServiceWriterRW *w) {
            in = m.rw.unfilteredMatchNode.inlineList == &w->link.unfilteredMatches;
        });
        return in;
    };
    struct Step {
        const char *expression; /* the reader's filter from now on (none: dropped) */
        bool unfiltered;
        std::vector<uint32_t> received; /* of the next values 0 to 3 */
    };
    const Step steps[] = {{"even", false, {0, 2}},
                          {nullptr, true, {0, 1, 2, 3}},
                          {"even", false, {0, 2}},
                          {"atleast 2", false, {2, 3}}};
    bool first = true;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.expression != nullptr ? step.expression : "no filter");
        if (!first) {
            setReaderFilter(reader, step.expression);
            ASSERT_EQ(1, modifyReader(reader, oid));
        }
        first = false;
        EXPECT_EQ(step.unfiltered, inUnfilteredList());
        EXPECT_EQ(step.expression != nullptr ? 2 : 1, filteredRecordCount());
        LogCapture log;
        for (uint32_t v = 0; v < 4; ++v) ASSERT_EQ(1, write(h, v)) << log.text();
        EXPECT_EQ(step.received, socket.values(kWriter, 1.0));
        EXPECT_EQ((std::vector<uint32_t>{2, 3}), other.values(kWriter, 0.3));
    }
}

/* The writer services forget a reader's filter state before the reader
 * is asserted again, when the reader dropped its filter; a changed or
 * taken filter asserts the reader again without that. */
TEST_F(PsWriterFilterTest, ADroppedFilterIsInvalidatedBeforeTheReaderIsAssertedAgain)
{
    makeFilteringWriter(false, false);
    DataSocket socket;
    ASSERT_TRUE(socket.bound());
    const uint32_t oid = 0x80000104u;
    const REDAWeakReference reader = addReader(oid, socket, "even");
    recordServiceCalls();
    struct Step {
        const char *expression; /* the reader's filter from now on (none: dropped) */
        std::vector<std::string> calls;
    };
    const Step steps[] = {{"atleast 3", {"assert 80000104"}},
                          {nullptr, {"invalidate 80000104", "assert 80000104"}},
                          {"even", {"assert 80000104"}}};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.expression != nullptr ? step.expression : "no filter");
        g_serviceCalls.clear();
        setReaderFilter(reader, step.expression);
        ASSERT_EQ(1, modifyReader(reader, oid));
        EXPECT_EQ(step.calls, g_serviceCalls);
    }
}

/* The filter type "Typed" with writer-side operations, registered for
 * this test. */
class PsWriterFilterTypedTest : public PsWriterFilterTest {
protected:
    void SetUp() override
    {
        PsWriterFilterTest::SetUp();
        g_type = WriterSideType();
        registerWriterSideType("Typed");
    }
    /* Registers the writer-side type under name, its state in type (none:
     * g_type). */
    void registerWriterSideType(const char *name, WriterSideType *type = nullptr)
    {
        PRESContentFilterTypeFunctions f;
        std::memset(&f, 0, sizeof f);
        f.filterObject = type;
        f.compile = compile;
        f.evaluate = evaluateSample;
        f.finalize = finalize;
        f.writerAttach = reinterpret_cast<PRESContentFilterWriterFunction>(writerAttach);
        f.writerDetach = reinterpret_cast<PRESContentFilterWriterFunction>(writerDetach);
        f.writerCompile = reinterpret_cast<PRESContentFilterWriterFunction>(writerCompile);
        f.writerEvaluate = reinterpret_cast<PRESContentFilterWriterFunction>(writerEvaluate);
        f.writerFinalize = reinterpret_cast<PRESContentFilterWriterFunction>(writerFinalize);
        f.writerReturnLoan = reinterpret_cast<PRESContentFilterWriterFunction>(writerReturnLoan);
        int reason = 0;
        ASSERT_TRUE(
            PRESParticipant_registerContentFilterType(participant, &reason, name, &f, 0, worker));
        moreTypes.push_back(name);
    }
    /* The writer-compiled flag of reader oid's filtered record (-1: none). */
    int writerCompiledOf(uint32_t oid)
    {
        const uint32_t index = filterIndexOf(oid);
        for (const PRESPsServiceFilteredKey &k : filteredKeys()) {
            if (k.filterIndex == index) return k.notWriterCompiled == 0 ? 1 : 0;
        }
        return -1;
    }
};

/* The writer has the filter type compile its readers' filters, and the
 * type evaluates them at each write (once per write for all its readers,
 * no per-reader evaluation); each reader receives what its filter passes.
 * A changed expression is compiled again under the same index and
 * record; a dropped filter is finalized at the type and the reader
 * receives everything. */
TEST_F(PsWriterFilterTypedTest, TheFilterTypeEvaluatesTheReadersItCompiledForTheWriter)
{
    const REDAWeakReference writer = makeFilteringWriter(true, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    DataSocket even, atLeast3, all;
    ASSERT_TRUE(even.bound() && atLeast3.bound() && all.bound());
    const uint32_t evenOid = 0x80000104u;
    const REDAWeakReference evenReader = addReader(evenOid, even, "even", "Typed");
    addReader(0x80000204u, atLeast3, "atleast 3", "Typed");
    addReader(0x80000304u, all, nullptr);
    EXPECT_EQ(1, g_type.attaches); /* one record per writer and type */
    EXPECT_EQ(2u, g_type.readers.size());
    EXPECT_EQ(1, writerCompiledOf(evenOid));
    EXPECT_EQ(1, writerCompiledOf(0x80000204u));
    const uint32_t index = filterIndexOf(evenOid);

    struct Step {
        const char *expression; /* the first reader's filter from now on (none: dropped) */
        std::vector<uint32_t> received; /* of the values 0 to 5 */
        size_t compiledReaders;
        int finalizes;
    };
    const Step steps[] = {{"even", {0, 2, 4}, 2, 0},
                          {"atleast 5", {5}, 2, 0},
                          {nullptr, {0, 1, 2, 3, 4, 5}, 1, 1}};
    bool first = true;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.expression != nullptr ? step.expression : "no filter");
        if (!first) {
            setReaderFilter(evenReader, step.expression, "Typed");
            ASSERT_EQ(1, modifyReader(evenReader, evenOid));
        }
        first = false;
        EXPECT_EQ(step.compiledReaders, g_type.readers.size());
        EXPECT_EQ(step.finalizes, g_type.finalizes);
        EXPECT_EQ(step.expression != nullptr ? 2 : 1, filteredRecordCount());
        if (step.expression != nullptr) {
            EXPECT_EQ(index, filterIndexOf(evenOid));
        }
        g_evaluations = 0;
        g_type.evaluations = 0;
        LogCapture log;
        for (uint32_t v = 0; v < 6; ++v) ASSERT_EQ(1, write(h, v)) << log.text();
        EXPECT_EQ(6, g_type.evaluations);
        EXPECT_EQ(0, g_evaluations);
        EXPECT_EQ(step.received, even.values(kWriter, 1.0));
        EXPECT_EQ((std::vector<uint32_t>{3, 4, 5}), atLeast3.values(kWriter, 0.3));
        EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 5}), all.values(kWriter, 0.3));
    }
}

/* A writer-compiled reader whose re-announced filter names another
 * writer-side type: the old type forgets the reader (its writer finalize,
 * once) before the new one compiles it, and the reader receives only
 * what its new filter passes. (The old type kept its compile of the
 * reader and went on naming it at each write, so the reader also got
 * what its old filter passed.) */
TEST_F(PsWriterFilterTypedTest, AFilterOfAnotherWriterSideTypeIsForgottenByTheOldType)
{
    WriterSideType other;
    registerWriterSideType("Other", &other);
    const REDAWeakReference writer = makeFilteringWriter(true, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    DataSocket socket;
    ASSERT_TRUE(socket.bound());
    const uint32_t oid = 0x80000104u;
    const REDAWeakReference reader = addReader(oid, socket, "even", "Typed");
    ASSERT_EQ(1, writerCompiledOf(oid));
    const uint32_t index = filterIndexOf(oid);

    struct Step {
        const char *expression;
        const char *className;
        size_t typedReaders, otherReaders; /* the readers each type compiled */
        int typedFinalizes, otherFinalizes;
        std::vector<uint32_t> received; /* of the values 0 to 5 */
    };
    const Step steps[] = {
        {"atleast 4", "Other", 0, 1, 1, 0, {4, 5}},
        {"atleast 5", "Typed", 1, 0, 1, 1, {5}},
        {"even", "Typed", 1, 0, 1, 1, {0, 2, 4}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string(step.className) + " " + step.expression);
        setReaderFilter(reader, step.expression, step.className);
        LogCapture log;
        ASSERT_EQ(1, modifyReader(reader, oid)) << log.text();
        EXPECT_EQ(index, filterIndexOf(oid));
        EXPECT_EQ(1, writerCompiledOf(oid));
        EXPECT_EQ(step.typedReaders, g_type.readers.size());
        EXPECT_EQ(step.otherReaders, other.readers.size());
        EXPECT_EQ(step.typedFinalizes, g_type.finalizes);
        EXPECT_EQ(step.otherFinalizes, other.finalizes);
        for (uint32_t v = 0; v < 6; ++v) ASSERT_EQ(1, write(h, v)) << log.text();
        EXPECT_EQ(step.received, socket.values(kWriter, 0.5));
    }
}

/* A writer-compiled reader re-announced again and again, its filter
 * moving between two writer-side types, kept and dropped, while another
 * thread copies the match records (as the remote-endpoint change paths
 * and the activity check do, checked by the record's epoch): every field
 * the refresh changes in the open match, the filter type's reference
 * too, is stored while a copy may read it, and the pair ends as its last
 * filter has it. (A plain store there is a data race ThreadSanitizer
 * reports.) */
TEST_F(PsWriterFilterTypedTest, RefreshesWhileMatchesAreCopiedLeaveThePairWhole)
{
    WriterSideType other;
    registerWriterSideType("Other", &other);
    const REDAWeakReference writer = makeFilteringWriter(true, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    DataSocket socket;
    ASSERT_TRUE(socket.bound());
    const uint32_t oid = 0x80000104u;
    const REDAWeakReference reader = addReader(oid, socket, "even", "Typed");
    ASSERT_EQ(1, writerCompiledOf(oid));
    jixtest::MatchCopyThread copier(factory,
                                    readEachMatchMatched(service->writerReaderMatchCursor[0]));
    copier.expectCopying();
    struct Step {
        const char *expression; /* none: dropped */
        const char *className;
    };
    const Step steps[] = {{"atleast 4", "Other"}, {"atleast 5", "Typed"}, {nullptr, "Typed"},
                          {"even", "Typed"},      {"atleast 3", "Typed"}, {"even", "Other"},
                          {"atleast 2", "Typed"}};
    for (int k = 0; k < 10 && !HasFailure(); ++k) {
        for (const Step &step : steps) {
            setReaderFilter(reader, step.expression, step.className);
            (void)modifyReader(reader, oid);
        }
    }
    copier.stop();
    EXPECT_EQ(1, writerCompiledOf(oid));
    EXPECT_EQ(1u, g_type.readers.size());
    EXPECT_EQ(0u, other.readers.size());
    (void)socket.values(kWriter, 0.3);
    ASSERT_EQ(1, write(h, 1));
    ASSERT_EQ(1, write(h, 2));
    EXPECT_EQ((std::vector<uint32_t>{2}), socket.values(kWriter, 0.5));
}

/* Writes through two writer-compiled readers, a reader the writer
 * evaluates itself and an unfiltered one, while another thread copies the
 * match records (as the remote-endpoint change paths and the activity
 * check do, checked by the record's epoch): each write links the passing
 * readers' match nodes into its pass list and unlinks them after, storing
 * the links of match records a copy may read (the node of the next reader
 * too, which is not open then). Each reader receives what its filter
 * passes, write after write. (A plain store there is a data race
 * ThreadSanitizer reports.) */
TEST_F(PsWriterFilterTypedTest, WritesWhileMatchesAreCopiedSendEachReaderWhatPasses)
{
    const REDAWeakReference writer = makeFilteringWriter(true, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    DataSocket even, atLeast3, parity, all;
    ASSERT_TRUE(even.bound() && atLeast3.bound() && parity.bound() && all.bound());
    addReader(0x80000104u, even, "even", "Typed");
    addReader(0x80000204u, atLeast3, "atleast 3", "Typed");
    addReader(0x80000304u, parity, "even");
    addReader(0x80000404u, all, nullptr);
    ASSERT_EQ(1, writerCompiledOf(0x80000104u));
    ASSERT_EQ(1, writerCompiledOf(0x80000204u));
    ASSERT_EQ(0, writerCompiledOf(0x80000304u));
    jixtest::MatchCopyThread copier(factory,
                                    readEachMatchMatched(service->writerReaderMatchCursor[0]));
    copier.expectCopying();
    constexpr int kRounds = 20;
    LogCapture log;
    for (int k = 0; k < kRounds && !HasFailure(); ++k) {
        for (uint32_t v = 0; v < 6; ++v) EXPECT_EQ(1, write(h, v)) << log.text();
    }
    copier.stop();
    ASSERT_FALSE(HasFailure());
    std::vector<uint32_t> evens, fromThree, every;
    for (int k = 0; k < kRounds; ++k) {
        for (uint32_t v = 0; v < 6; ++v) {
            if (v % 2 == 0) evens.push_back(v);
            if (v >= 3) fromThree.push_back(v);
            every.push_back(v);
        }
    }
    EXPECT_EQ(evens, even.values(kWriter, 1.0));
    EXPECT_EQ(fromThree, atLeast3.values(kWriter, 0.3));
    EXPECT_EQ(evens, parity.values(kWriter, 0.3));
    EXPECT_EQ(every, all.values(kWriter, 0.3));
    /* the writer's lists are whole: the readers are still reached */
    ASSERT_EQ(1, write(h, 4));
    EXPECT_EQ((std::vector<uint32_t>{4}), even.values(kWriter, 0.5));
    EXPECT_EQ((std::vector<uint32_t>{4}), atLeast3.values(kWriter, 0.3));
    EXPECT_EQ((std::vector<uint32_t>{4}), parity.values(kWriter, 0.3));
    EXPECT_EQ((std::vector<uint32_t>{4}), all.values(kWriter, 0.3));
}

/* At most 100000 weak references and 1 at first: blocks of 2, 2, 4, ...
 * slots, so a few hundred interned names reach block 8, whose indices are
 * negative and sort below the empty reference. */
class PsWriterFilterUpperBlockTest : public PsWriterFilterTypedTest {
protected:
    PsWriterFilterUpperBlockTest() { databaseProperty = &JIX_TEST_UPPER_BLOCK_DATABASE; }
};

/* A type whose name has a negative reference index still evaluates the
 * readers it compiled for the writer at each write. */
TEST_F(PsWriterFilterUpperBlockTest, ATypeNamedFromANegativeIndexEvaluatesItsReaders)
{
    PRESTestUpperBlockNames fillers(participant, worker);
    ASSERT_TRUE(fillers.fill());
    registerWriterSideType("Late");
    REDAWeakReference name = REDA_WEAK_REFERENCE_INVALID;
    ASSERT_TRUE(PRESParticipant_lookupStringWeakReference(participant, &name, "Late", worker));
    ASSERT_LT(name.index, -1);
    const REDAWeakReference writer = makeFilteringWriter(true, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    DataSocket even, all;
    ASSERT_TRUE(even.bound() && all.bound());
    addReader(0x80000104u, even, "even", "Late");
    addReader(0x80000304u, all, nullptr);
    EXPECT_EQ(1, g_type.attaches);
    EXPECT_EQ(1, writerCompiledOf(0x80000104u));
    g_evaluations = 0;
    g_type.evaluations = 0;
    LogCapture log;
    for (uint32_t v = 0; v < 6; ++v) ASSERT_EQ(1, write(h, v)) << log.text();
    EXPECT_EQ(6, g_type.evaluations);
    EXPECT_EQ((std::vector<uint32_t>{0, 2, 4}), even.values(kWriter, 1.0));
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 5}), all.values(kWriter, 0.3));
}

/* A kept index whose filtered record must be made again (the type now
 * takes the reader) and cannot be (a record of that key is there): the
 * compile is undone at the type, the index goes back to the writer and
 * the refresh goes on with the reader unfiltered, on the writer's
 * unfiltered list, receiving every sample. */
TEST_F(PsWriterFilterTypedTest, ARecordThatCannotBeMadeAgainLeavesTheReaderUnfiltered)
{
    g_type.selfEvaluates = false;
    const REDAWeakReference writer = makeFilteringWriter(true, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    DataSocket socket, plain;
    ASSERT_TRUE(socket.bound() && plain.bound());
    const uint32_t oid = 0x80000104u;
    const REDAWeakReference reader = addReader(oid, socket, "even", "Typed");
    const REDAWeakReference other = addReader(0x80000204u, plain, nullptr);
    const uint32_t index = filterIndexOf(oid);
    ASSERT_NE(PRES_PS_SERVICE_NO_FILTER_INDEX, index);
    ASSERT_EQ(0, writerCompiledOf(oid));
    /* the key the writer-compiled record would take, held by another */
    const PRESPsServiceEndpointKey writerKey = {kPublisher, kWriter};
    const REDAWeakReference otherMatch = matchWROf(0x80000204u);
    {
        LogCapture quiet;
        ASSERT_EQ(1, PRESPsService_assertFilteredwrrRecord(service, &writerKey, &other, &otherMatch,
                                                           static_cast<int32_t>(index), groupEA, 0,
                                                           1, 0, worker));
    }
    g_type.selfEvaluates = true;
    setReaderFilter(reader, "atleast 2", "Typed");
    recordServiceCalls();
    {
        PRESPsServiceEndpointEventStorage e = {};
        e.record = reader;
        e.objectId = oid;
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        EXPECT_EQ(1, PRESPsService_modifyRemoteReaderInWrrTable(service, &e, worker));
        EXPECT_TRUE(log.contains("PRESPsService_assertFilteredwrrRecord")) << log.text();
    }
    EXPECT_EQ(PRES_PS_SERVICE_NO_FILTER_INDEX, filterIndexOf(oid));
    EXPECT_EQ((std::vector<std::string>{"invalidate 80000104", "assert 80000104"}),
              g_serviceCalls);
    EXPECT_EQ(1, g_type.finalizes);
    EXPECT_TRUE(g_type.readers.empty());
    EXPECT_EQ(1, filteredRecordCount()); /* the other's only */
    const Match m = matchOf(oid);
    withWriter(writer, [&](PRESPsServiceWriterRW *w) {
        EXPECT_EQ(&w->link.unfilteredMatches, m.rw.unfilteredMatchNode.inlineList);
        EXPECT_EQ(0, w->assignedFilterCount);
    });
    EXPECT_EQ(0, m.rw.writerCompiled);
    LogCapture log;
    for (uint32_t v = 0; v < 4; ++v) ASSERT_EQ(1, write(h, v)) << log.text();
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3}), socket.values(kWriter, 1.0));
}

/* A compile the type refuses, or one that leaves the reader to the
 * writer: the writer evaluates that reader's filter itself (and a type
 * that still names the reader at its writer evaluate, as the test's
 * does, sends it nothing twice). */
struct UntakenCase {
    const char *name;
    const char *expression;
    bool selfEvaluates;
    std::vector<uint32_t> received; /* of the values 0 to 5 */
    bool compileError;
};
class PsWriterFilterUntaken : public PsWriterFilterTypedTest,
                              public ::testing::WithParamInterface<UntakenCase> {};

TEST_P(PsWriterFilterUntaken, TheWriterEvaluatesAReaderTheTypeDoesNotTake)
{
    const UntakenCase &c = GetParam();
    g_type.selfEvaluates = c.selfEvaluates;
    const REDAWeakReference writer = makeFilteringWriter(true, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    DataSocket socket;
    ASSERT_TRUE(socket.bound());
    {
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture linkLog;
        addReader(0x80000104u, socket, c.expression, "Typed");
        EXPECT_EQ(c.compileError, linkLog.contains("content filter compile error 1"))
            << linkLog.text();
    }
    EXPECT_EQ(0, writerCompiledOf(0x80000104u));
    g_evaluations = 0;
    LogCapture log;
    for (uint32_t v = 0; v < 6; ++v) ASSERT_EQ(1, write(h, v)) << log.text();
    EXPECT_EQ(6, g_evaluations);
    EXPECT_EQ(c.received, socket.values(kWriter, 1.0));
}

INSTANTIATE_TEST_SUITE_P(
    Compiles, PsWriterFilterUntaken,
    ::testing::Values(UntakenCase{"CompileError", "bad", true, {0, 1, 2, 3, 4, 5}, true},
                      UntakenCase{"LeftToTheWriter", "even", false, {0, 2, 4}, false}),
    [](const ::testing::TestParamInfo<UntakenCase> &i) { return std::string(i.param.name); });

/* Each road that removes a writer-compiled match has the filter type
 * finalize that reader's compile exactly once, under the match's cookie;
 * the other readers' compiles stay and they go on receiving. */
struct RemovalCase {
    const char *name;
    int (*remove)(PRESPsService *service, const MIGRtpsGuid &reader, REDAWorker *worker);
    bool allReaders; /* the road removes every match of the writer */
};
class PsWriterFilterRemoval : public PsWriterFilterTypedTest,
                              public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(PsWriterFilterRemoval, RemovingAWriterCompiledMatchFinalizesItsCompileOnce)
{
    const RemovalCase &c = GetParam();
    const REDAWeakReference writer = makeFilteringWriter(true, false);
    PRESPsWriter *h = handleOf(writer);
    ASSERT_NE(nullptr, h);
    DataSocket even, atLeast3;
    ASSERT_TRUE(even.bound() && atLeast3.bound());
    const uint32_t evenOid = 0x80000104u, otherOid = 0x80000204u;
    addReader(evenOid, even, "even", "Typed");
    addReader(otherOid, atLeast3, "atleast 3", "Typed");
    ASSERT_EQ(2u, g_type.readers.size());
    const REDAWeakReference otherMatch = matchWROf(otherOid);
    const std::string otherCookie = cookieOf(&otherMatch);
    const MIGRtpsGuid gone = guidOf(evenOid);
    for (int round = 0; round < 2; ++round) { /* the second finds nothing to undo */
        SCOPED_TRACE(round);
        PresMasks masks{0xFFFF, 0xFF};
        LogCapture log;
        ASSERT_EQ(1, c.remove(service, gone, worker)) << log.text();
        EXPECT_EQ(c.allReaders ? 2 : 1, g_type.finalizes);
    }
    if (c.allReaders) {
        EXPECT_TRUE(g_type.readers.empty());
        return;
    }
    ASSERT_EQ(1u, g_type.readers.size());
    EXPECT_EQ(otherCookie, g_type.readers.begin()->first);
    LogCapture log;
    for (uint32_t v = 0; v < 6; ++v) ASSERT_EQ(1, write(h, v)) << log.text();
    EXPECT_EQ((std::vector<uint32_t>{3, 4, 5}), atLeast3.values(kWriter, 1.0));
    EXPECT_TRUE(even.values(kWriter, 0.3).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Roads, PsWriterFilterRemoval,
    ::testing::Values(
        RemovalCase{"TheRemoteReader",
                    [](PRESPsService *s, const MIGRtpsGuid &r, REDAWorker *w) {
                        return PRESPsService_removeRemoteReaderInWrrTable(s, &r, w);
                    },
                    false},
        RemovalCase{"ThePair",
                    [](PRESPsService *s, const MIGRtpsGuid &r, REDAWorker *w) {
                        return PRESPsService_removeRemoteReaderPairInWrrTable(s, &r, kWriter,
                                                                              "test", w);
                    },
                    false},
        RemovalCase{"AnObjectIdPattern",
                    [](PRESPsService *s, const MIGRtpsGuid &r, REDAWorker *w) {
                        const MIGRtpsGuid pattern = {0, 0, 0, r.objectId};
                        const JIXNtpTime now = {0, 0};
                        return PRESPsService_internalRemoveMatchingRemoteEndpoints(s, &pattern, 0,
                                                                                   &now, w);
                    },
                    false},
        RemovalCase{"TheRemoteParticipant",
                    [](PRESPsService *s, const MIGRtpsGuid &r, REDAWorker *w) {
                        const JIXNtpTime now = {0, 0};
                        return PRESPsService_internalRemoveMatchingRemoteEndpoints(s, &r, 0, &now,
                                                                                   w);
                    },
                    true},
        RemovalCase{"TheLocalWriter",
                    [](PRESPsService *s, const MIGRtpsGuid &, REDAWorker *w) {
                        return PRESPsService_removeLocalEndpointMatches(s, true, kWriter, "test",
                                                                        w);
                    },
                    true}),
    [](const ::testing::TestParamInfo<RemovalCase> &i) { return std::string(i.param.name); });

}  // namespace
