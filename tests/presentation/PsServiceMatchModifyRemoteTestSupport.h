/* PsServiceMatchModifyRemoteTestSupport: what the tests of the
 * re-evaluation of changed remote endpoints share: a remote endpoint's
 * record changed in place as its assertion would change it, and the
 * modify-remote event run as the event thread runs it. Threads: the
 * test's. */
#ifndef TESTS_PRESENTATION_PSSERVICEMATCHMODIFYREMOTETESTSUPPORT_H
#define TESTS_PRESENTATION_PSSERVICEMATCHMODIFYREMOTETESTSUPPORT_H

#include "presentation/PsServiceImpl.h"
#include "presentation/PsServiceMatching.h"

#include "datastruct/Cursor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace modifyremote {

/* Opens the record of wr through slot's cursor and runs change on its
 * mutable area (RW). */
template <typename RW, typename Change>
void changeRecord(REDACursorPerWorker *slot, const REDAWeakReference &wr, Change change,
                  REDAWorker *worker)
{
    REDACursor *c = nullptr;
    ASSERT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(slot, &c, nullptr, worker));
    ASSERT_TRUE(REDACursor_gotoWeakReference(c, nullptr, &wr));
    auto *rw = static_cast<RW *>(REDACursor_modifyReadWriteArea(c, nullptr));
    ASSERT_NE(nullptr, rw);
    change(rw);
    REDACursor_finishReadWriteArea(c);
    REDACursor_finish(c);
}

/* The modify-remote event of the endpoint wr (object id oid) at {100, 0}. */
inline void runModifyEvent(PRESPsService *service, const REDAWeakReference &wr, uint32_t oid,
                           REDAWorker *worker)
{
    alignas(8) unsigned char storage[JIX_EVENT_STORAGE_SIZE] = {};
    PRESPsServiceEndpointEventStorage e = {};
    e.record = wr;
    e.objectId = oid;
    std::memcpy(storage, &e, sizeof e);
    JIXNtpTime t = {0, 0}, s = {0, 0};
    const JIXNtpTime now = {100, 0}, zero = {0, 0};
    EXPECT_EQ(0, PRESPsService_onModifyRemoteEndpointInMatchingTableEvent(
                     &service->eventListeners.modifyRemoteEndpointInMatchingTable.listener, &t, &s,
                     &now, &zero, &zero, storage, worker));
}

/* The reference of the first record of the match table of slot whose
 * key pick takes (invalid: none). */
template <typename Pick>
REDAWeakReference matchReference(REDACursorPerWorker *slot, Pick pick, REDAWorker *worker)
{
    REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
    REDACursor *c = nullptr;
    EXPECT_TRUE(REDACursorPerWorker_assertAndStartCursorFnc(slot, &c, nullptr, worker));
    if (c == nullptr) return wr;
    REDACursor_gotoTopFnc(c);
    while (REDACursor_gotoNextFnc(c)) {
        if (pick(*static_cast<const PRESPsServiceMatchKey *>(REDACursor_getKeyFnc(c)))) {
            EXPECT_TRUE(REDACursor_getWeakReference(c, nullptr, &wr));
            break;
        }
    }
    REDACursor_finish(c);
    return wr;
}

/* How many times what occurs in text. */
inline size_t countOf(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace modifyremote

#endif
