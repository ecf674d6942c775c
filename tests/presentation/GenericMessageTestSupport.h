/* GenericMessageTestSupport: the C interface's generic message seen
 * through plain octets and numbers, for presentation tests that send real
 * messages. The C interface's records cannot share a translation unit with
 * the presentation headers (both declare an instance handle), so only this
 * file's source includes them.
 * Threads: none kept. Ownership: a message from genericMessage_create is
 * the caller's, freed with genericMessage_destroy; the plug-in record from
 * genericMessage_newPlugin is freed with genericMessage_deletePlugin. */
#ifndef TESTS_PRESENTATION_GENERICMESSAGETESTSUPPORT_H
#define TESTS_PRESENTATION_GENERICMESSAGETESTSUPPORT_H

#include <cstdint>

struct PRESTypePlugin;

/* The header fields of a message; GUIDs as their 16 wire octets. */
struct GenericMessageHeader {
    uint8_t identity[16];
    int64_t sequenceNumber;
    uint8_t relatedIdentity[16];
    int64_t relatedSequenceNumber;
    uint8_t destinationEndpoint[16];
    uint8_t sourceEndpoint[16];
};

void *genericMessage_create(const char *classId);
void genericMessage_destroy(void *message);
void genericMessage_setHeader(void *message, const GenericMessageHeader &header);
GenericMessageHeader genericMessage_header(const void *message);
/* "" for a message without class id. */
const char *genericMessage_classId(const void *message);
/* The first data holder's class id, which the tests use as the text a
 * message carries ("" without one), and its replacement (false when it
 * cannot be stored). */
const char *genericMessage_text(const void *message);
bool genericMessage_setText(void *message, const char *text);
/* Copies every member of source into message. Returns: false on failure. */
bool genericMessage_copy(void *message, const void *source);
/* The dispatch kind of the message's class id. */
int32_t genericMessage_kindOf(const void *message);
PRESTypePlugin *genericMessage_newPlugin();
void genericMessage_deletePlugin(PRESTypePlugin *plugin);

#endif
