/* UpperBlockTestSupport: names interned in a participant until the last
 * one's weak reference has a negative index, which a database of
 * JIX_TEST_UPPER_BLOCK_DATABASE reaches after a few hundred; the records
 * made after them get references of the upper blocks too. The names are
 * given back when the holder goes, before the participant does.
 * Threads: the worker's. */
#ifndef TESTS_PRESENTATION_UPPERBLOCKTESTSUPPORT_H
#define TESTS_PRESENTATION_UPPERBLOCKTESTSUPPORT_H

#include "presentation/Participant.h"

#include "support/UpperReferenceBlocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class PRESTestUpperBlockNames {
public:
    PRESTestUpperBlockNames(PRESParticipant *participant, REDAWorker *worker)
        : participant_(participant), worker_(worker)
    {
    }
    PRESTestUpperBlockNames(const PRESTestUpperBlockNames &) = delete;
    PRESTestUpperBlockNames &operator=(const PRESTestUpperBlockNames &) = delete;
    ~PRESTestUpperBlockNames()
    {
        for (REDAWeakReference &wr : names_) {
            EXPECT_TRUE(PRESParticipant_removeStringWeakReference(participant_, &wr, worker_));
        }
    }

    /* Interns "filler0", "filler1", ... (at most 1000). Returns: whether
     * the last one's reference has a negative index other than -1. */
    bool fill()
    {
        for (int i = 0; i < 1000 && (names_.empty() || names_.back().index >= -1); ++i) {
            REDAWeakReference wr = REDA_WEAK_REFERENCE_INVALID;
            const std::string name = "filler" + std::to_string(i);
            if (!PRESParticipant_addStringWeakReference(participant_, nullptr, &wr, name.c_str(),
                                                        worker_)) {
                return false;
            }
            names_.push_back(wr);
        }
        return !names_.empty() && names_.back().index < -1;
    }

private:
    PRESParticipant *participant_;
    REDAWorker *worker_;
    std::vector<REDAWeakReference> names_;
};

#endif
