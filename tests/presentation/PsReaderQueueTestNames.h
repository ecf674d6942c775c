/* The keyless queue fixture's names as the queue's own suites use them
 * unqualified (PsReaderQueueTest.cpp and its acceptance, batch and
 * committal parts, and the receive and virtual writer fixtures), with the
 * guard that saves and restores every log mask.
 * Each including source gets its own copy of the declarations.
 * Threads: the test's. */
#ifndef TESTS_PRESENTATION_PSREADERQUEUETESTNAMES_H
#define TESTS_PRESENTATION_PSREADERQUEUETESTNAMES_H

#include "PsReaderQueueTestFixture.h"

#include "support/ScopedLogMasks.h"

namespace {

using AllMasks = ScopedLogMasks<PRESLog_getBitmaps, PRESLog_setBitmaps>;

using psrq::at;
using psrq::Bytes;
using psrq::INFINITE;
using psrq::Queue;
using psrq::READER;
using psrq::T0;
using psrq::WRITER_A;
using psrq::WRITER_B;

}  // namespace

#endif
