/* WriterHistoryOdbcTransition: the seventeen prepared statements that move
 * the acknowledgment flags (is_appack, is_durack) and the sample state of
 * the rows of a history's sample table in bulk, or delete the rows a
 * VOLATILE writer no longer needs. Built once on the regular connection
 * while the history is created; executed with snParam, snParam2,
 * virtualSnParam, virtualSnParam2, expirationTime and the staging sample's
 * virtual GUID staged first.
 * Layer: writer_history. Threads: the creating thread; executions run under
 * the history's exclusive area. */
#ifndef WRITER_HISTORY_WRITERHISTORYODBCTRANSITION_H
#define WRITER_HISTORY_WRITERHISTORYODBCTRANSITION_H

#include "writer_history/WriterHistoryOdbc.h"

/* The builders; each returns 1 ready or 0 (logged, handle left for the
 * clean-up). */
int WriterHistoryOdbcPlugin_createChangeDurAckStateForProtocolStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createChangeDurAckStateStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createChangeAppAckStateStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createChangeDurAckStateIfAckForProtocolStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createChangeDurAckStateIfAckStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createChangeAppAckStateIfAckStatement(WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createChangeFromNotElapsedToKeepIfPossibleForKeepDurationIfAckStatement(
    WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createChangeFromKeepToKeepIfPossibleForKeepDurationIfAckStatement(
    WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createChangeFromKeepToKeepIfPossibleIfAckStatement(
    WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createChangeFromElapsedToKeepIfPossibleIfAckStatement(
    WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createChangeFromKeepToPossibleForKeepDurationUpdateStatement(
    WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createChangeFromKeepToElapsedForKeepDurationUpdateStatement(
    WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createChangeFromNotElapsedToPossibleForKeepDurationUpdateStatement(
    WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createChangeFromKeepToPossibleForReclaimableSnUpdateStatement(
    WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createChangeFromKeepToNotElapsedForReclaimableSnUpdateStatement(
    WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createChangeFromElapsedToPossibleForReclaimableSnUpdateStatement(
    WriterHistoryOdbc *h);
int WriterHistoryOdbcPlugin_createSetReclaimableStatement(WriterHistoryOdbc *h);

/* Runs the builders the history needs, in creation order: setReclaimable,
 * elapsed-to-possible; the four if-ack ones with application acknowledgment
 * or durable subscriptions; the two application-ack ones; the four
 * durable-ack ones; then the five keep-duration and reclaim ones. The first
 * failure ends it.
 * Returns: 1, or 0 (logged, naming the statement). */
int WriterHistoryOdbcTransition_createStatements(WriterHistoryOdbc *history);

#endif
