/* JIXCdrParameter: parameter lists of mutable types (XTypes): each member
 * preceded by a short (4-octet) or extended (12-octet, 0x7F01) header with
 * its member id and body length, the list closed by 0x7F02. Writers open a
 * header, write the body inside a stream narrowed to it and patch the
 * length; readers read a header, read the body in the narrowed stream and
 * move on.
 * These are member ids masked as XTypes defines them (bit 14 must-understand,
 * bit 15 ignored); the RTPS discovery parameter ids, where bit 15 is the
 * vendor bit, must not be read through this module.
 * Layer: cdr. Threads: none; one stream per caller. */
#ifndef CDR_CDRPARAMETER_H
#define CDR_CDRPARAMETER_H

#include "cdr/CdrStream.h"

#include <cstdint>

/* Short-header ids of the XTypes parameter list. */
constexpr uint32_t JIX_CDR_PID_EXTENDED = 0x3F01; /* extended header follows */
constexpr uint32_t JIX_CDR_PID_LIST_END = 0x3F02; /* end of the list */
constexpr uint32_t JIX_CDR_PID_IGNORE = 0x3F03;   /* skipped by readers */
constexpr uint32_t JIX_CDR_PID_MUST_UNDERSTAND = 0x4000;
constexpr uint32_t JIX_CDR_EMHEADER_MUST_UNDERSTAND = 0x40000000;

/* Writes a parameter header at the 4-aligned position: the short form (id's
 * low 16 bits, 0x4000 when mustUnderstand) or the extended one (0x7F01,
 * length 8, member id with 0x40000000 when mustUnderstand, body length 0).
 * With a state, saves the outer stream there and narrows the stream to the
 * body (members align from the body's first octet); without one (the list
 * end) only moves the origin to the position.
 * Returns: the position of the length field to patch, or NULL when the
 * header does not fit. */
char *JIXCdrStream_serializeParameterHeader(JIXCdrStream *stream,
                                            JIXCdrStreamState *state,
                                            int extended, uint32_t id,
                                            int mustUnderstand);

/* Closes a body: pads it with zeros to a multiple of 4, patches the length
 * at lengthPosition and restores the outer buffer from state (the origin
 * stays at the body's first octet).
 * Returns: 0 when the padding does not fit or a short-form body passes
 * 65535 octets. */
int JIXCdrStream_serializeParameterLength(JIXCdrStream *stream,
                                          const JIXCdrStreamState *state,
                                          int extended, char *lengthPosition);

/* Reads a parameter header: *id is the masked member id, *length the body
 * length, *extended whether the extended form was used, *mustUnderstand (when
 * not NULL) its bit. Saves the outer stream in state and narrows the stream
 * to the body; the position is not moved.
 * Returns: 0 when the header is cut short, an extended header declares fewer
 * than 8 octets, or the body passes the end. */
int JIXCdrStream_deserializeParameterHeader(JIXCdrStream *stream,
                                            JIXCdrStreamState *state,
                                            uint32_t *id, uint32_t *length,
                                            int *extended,
                                            int *mustUnderstand);

/* Moves to the end of the body (buffer + length, wherever the reader stopped
 * in it) and restores the outer buffer from state.
 * Returns: 0, nothing changed, when length passes the narrowed body. */
int JIXCdrStream_moveToNextParameterHeader(JIXCdrStream *stream,
                                           const JIXCdrStreamState *state,
                                           uint32_t length);

#endif
