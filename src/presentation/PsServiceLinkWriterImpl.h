/* PsServiceLinkWriterImpl: what the files of linking a remote reader with
 * the local writers share (PsServiceLinkWriter.cpp: the walk, the pair's
 * checks, its match record and filter, the entry points;
 * PsServiceLinkWriterChannels.cpp: the pair's channels with the writer
 * services, the refresh of a pair for a changed reader and the writer's
 * list of unfiltered matches). Only those two files include it; other
 * modules call PsServiceLink.h. Layer: presentation. Threads: as
 * PsServiceLink.h states; the operation's name is per thread. */
#ifndef PRESENTATION_PSSERVICELINKWRITERIMPL_H
#define PRESENTATION_PSSERVICELINKWRITERIMPL_H

#include "presentation/PsServiceLink.h"
#include "presentation/PsServiceLinkContext.h"

#include "presentation/PsServiceMatching.h"

#include "datastruct/Cursor.h"
#include "netio/Locator.h"
#include "reliability/BeWriterService.h"
#include "reliability/SrWriterService.h"

#include <cstdint>
#include <cstring>

namespace jix_link_writer {

using jix_link::ContextScope; /* the operation every message names */

/* The locator lists of one call (design note 2). */
struct LocatorLists {
    JIXNetioLocatorInlineListNode nodes[PRES_PS_SERVICE_LINK_LOCATOR_NODES];
    int32_t fixedUsed = 0; /* nodes of the two fixed lists */
    int32_t used = 0;
    JIXNetioLocatorInlineList unicast, multicast, channel;
    JIXNetioLocator unicastArray[PRES_LOCATOR_LIST_MAX];
    int32_t unicastCount = 0;
    JIXNetioLocator multicastArray[1];
    int32_t multicastCount = 0;
    JIXNetioLocator channelArray[PRES_LOCATOR_LIST_MAX];
    int32_t channelCount = 0;

    /* Appends up to max of the count locators to list and array. */
    void form(JIXNetioLocatorInlineList *list, JIXNetioLocator *array, int32_t *arrayCount,
              const JIXNetioLocator *locators, int32_t count, int32_t max,
              const float *lossProbability = nullptr)
    {
        REDAInlineList_init(list);
        *arrayCount = 0;
        if (count > PRES_LOCATOR_LIST_MAX) count = PRES_LOCATOR_LIST_MAX;
        for (int32_t i = 0; i < count && *arrayCount < max; ++i) {
            if (used >= PRES_PS_SERVICE_LINK_LOCATOR_NODES) break;
            /* a locator found unreachable is left out (a NaN too) */
            if (lossProbability != nullptr && !(lossProbability[i] < 1.0f)) continue;
            JIXNetioLocatorInlineListNode *n = &nodes[used++];
            std::memset(n, 0, sizeof *n);
            n->locator = locators[i];
            REDAInlineList_addNodeToBackEA(list, &n->node);
            array[(*arrayCount)++] = locators[i];
        }
    }
    void formFixed(const PRESPsServiceRemoteReaderRW *reader)
    {
        used = 0;
        form(&multicast, multicastArray, &multicastCount, reader->multicastLocator.locators,
             reader->multicastLocator.count, 1, reader->multicastLossProbability);
        form(&unicast, unicastArray, &unicastCount, reader->unicastLocator.locators.locators,
             reader->unicastLocator.locators.count, PRES_LOCATOR_LIST_MAX,
             reader->unicastLossProbability);
        fixedUsed = used;
    }
    /* The channel list, after the fixed lists' nodes; NULL: empty. */
    void formChannel(const PRESLocatorQosPolicy *locators)
    {
        used = fixedUsed;
        if (locators == nullptr) {
            REDAInlineList_init(&channel);
            channelCount = 0;
            return;
        }
        form(&channel, channelArray, &channelCount, locators->locators, locators->count,
             PRES_LOCATOR_LIST_MAX);
    }
};

/* The reader information given to each writer service: the match
 * record's reference followed by the channel index, zero-padded. */
COMMENDRemoteReaderInfo readerInfoOf(const REDAWeakReference &match, int32_t channel);

/* Writes guid as text into text (size octets). Returns: text, empty when
 * it does not fit. */
char *guidText(const MIGRtpsGuid *guid, char *text, int32_t size);

/* Logs the assertion of readerGuid with local endpoint localOid in the
 * writer service serviceName. */
void logAssert(const MIGRtpsGuid *readerGuid, uint32_t localOid, const char *serviceName);

/* Everything of one remote reader the writers are matched with. */
struct Reader {
    REDAWeakReference wr;
    MIGRtpsGuid guid;
    const PRESPsServiceRemoteReaderRO *ro;
    PRESPsServiceRemoteReaderRW rw;
    int hasRoleName;
    int isProtected;
    LocatorLists lists;
    COMMENDSrWriterServiceRemoteReaderProperty sr;
    COMMENDWriterServiceRemoteReaderProperty be;
};

/* One writer's pass. */
class WriterPass {
public:
    /* reports: where the pairs reported new wait for the service's
     * new-pair listener, told by the entry point once its cursors are
     * finished (design note 11 of PsServiceLinkWriter.cpp). */
    WriterPass(PRESPsService *service, Reader &reader, REDACursor *writerCursor,
               REDACursor *matchCursor, REDACursor *filteredCursor,
               PRESPsServicePairReports *reports, REDAWorker *worker)
            : s_(service),
              r_(reader),
              wc_(writerCursor),
              mc_(matchCursor),
              fc_(filteredCursor),
              reports_(reports),
              worker_(worker)
    {
    }

    /* The pair of the writer the cursor stands on and the reader, from the
     * cheap checks on. Returns: false when the operation fails. */
    bool run();
    /* The pair from the kind and type checks on, the writer's record w
     * open; the remote reader's checks of readiness done. Leaves the
     * writer open. Returns: false when the operation fails. */
    bool pair(PRESPsServiceWriterRW *w);
    /* Linking again a pair whose match record the match cursor stands on
     * (closed) and that has just become compatible, the writer's record w
     * open and its modification released: the steps from the filter
     * policy on, keeping the record's filter index, without the key-only
     * question and the anonymous branch (PRESPsService_relinkLocalWriterPair).
     * Returns: false when the operation fails. */
    bool relink(PRESPsServiceWriterRW *w, int filterAnswer);
    /* The pair of the open writer w, matched and staying so, refreshed
     * for a changed remote reader (design note 9). Returns: false when
     * the operation fails. */
    bool refresh(PRESPsServiceWriterRW *w);
    /* run()'s cheap checks, then work(w) with the writer's record open. */
    template <typename Work>
    bool runOpen(Work work);
    /* The pass links a pair refused at the maximum again: an inconsistent
     * pair was counted when it was first seen. */
    void linkingAgain() { again_ = true; }

private:
    bool linkCompatible(PRESPsServiceWriterRW *w, int filterAnswer);
    bool openMatch(PRESPsServiceWriterRW *w, bool *skip);
    bool filterPolicy(PRESPsServiceWriterRW *w, int *keyOnly);
    bool writerSideFiltering(PRESPsServiceWriterRW *w, int keyOnly);
    void withdrawChannel(const PRESPsServiceWriterRW *w, PRESPsServiceMatchingRW *m, int32_t j,
                         bool history = true);
    bool registerChannels(const PRESPsServiceWriterRW *w, PRESPsServiceMatchingRW *m,
                          int filterAnswer, int *lastExisted, REDAWeakReference *lastReader);
    bool registerEachChannel(const PRESPsServiceWriterRW *w, PRESPsServiceMatchingRW *m,
                             int filterAnswer, int *lastExisted, REDAWeakReference *lastReader,
                             int32_t *reached, bool *reachedAsserted);
    void afterChannels(PRESPsServiceWriterRW *w, int keyOnly, int lastExisted,
                       const REDAWeakReference &lastReader);
    bool settleUnfilteredList(PRESPsServiceWriterRW *w, bool linkWhenNotFound, int keyOnly,
                              const REDAWeakReference &reader);
    bool refilterKeptIndex(PRESPsServiceWriterRW *w, const PRESPsServiceEndpointKey &writerKey);
    void restoreChannelResults();
    void closeMatch()
    {
        if (matchOpen_) REDACursor_finishReadWriteArea(mc_);
        matchOpen_ = false;
    }
    void closeWriter()
    {
        closeMatch();
        if (writerOpen_) REDACursor_finishReadWriteArea(wc_);
        writerOpen_ = false;
    }

    PRESPsService *s_;
    Reader &r_;
    REDACursor *wc_, *mc_, *fc_;
    PRESPsServicePairReports *reports_; /* not owned */
    REDAWorker *worker_;
    PRESPsServiceMatchKey key_ = {};
    REDAWeakReference matchWR_ = REDA_WEAK_REFERENCE_INVALID;
    PRESPsServiceMatchingRW *m_ = nullptr;
    bool matchOpen_ = false;
    bool writerOpen_ = false;
    bool delegated_ = false;
    /* linking again (relink): the record's filter index kept */
    bool relink_ = false;
    /* refresh: a failed filtered record leaves the pair unfiltered; the
     * writer's last channel was withdrawn; a filtered record was made */
    bool refresh_ = false;
    bool again_ = false;
    bool lastWithdrawn_ = false;
    bool newRecord_ = false;
    /* refresh (design note 9): the writer services forget the reader's
     * filter before each assertion; the channel results the pair was
     * registered with (NULL: none) */
    bool invalidate_ = false;
    const PRESPsServiceLocatorFilterMatchStatus *previous_ = nullptr;
};

} // namespace jix_link_writer

#endif
