/* DdsParticipantGenericMessage: the generic message record, its CDR form
 * and its keyless type plug-in. The message comes from other participants
 * before they are trusted, so every count and length read is held to the
 * octets that remain before anything is made for it. */
#include "dds_c/infrastructure/DdsParticipantGenericMessage.h"

#include "presentation/SecurityChannel.h"

#include "cdr/CdrPrimitive.h"
#include "platform/Heap.h"

#include <climits>
#include <cstring>

// Converts a generic message record to and from CDR and wraps that in a type plug-in without a
// key. The writing, reading and size code each walk the same seven members in the same order (two
// identities, three GUIDs, class id, data holders), so a change to one must be made in all three.
// Reading reuses a sample that was initialized earlier, resetting it first and then filling it
// member by member. The plug-in constructor ties these functions to the default endpoint support,
// which gets the create and destroy callbacks for samples and, for writers, the size functions for
// its buffer pool.
const char *const DDS_ParticipantGenericMessageTYPENAME = "ParticipantGenericMessage";

namespace {

constexpr uint32_t kUnbounded = 0x7FFFFFFFu; /* string maximum, NUL counted */
constexpr uint32_t kGuidOctets = 16;

/* ------------------------------------------------------------------------
 * Fixed members */

bool putGuid(JIXCdrStream *stream, const DDS_GUID_t *guid)
{
    // The size is checked before the copy because memcpy and the position change below have no
    // bound of their own. GUIDs are plain octets, so neither alignment nor byte swapping applies.
    if (!JIXCdrStream_checkSize(stream, kGuidOctets)) return false;
    std::memcpy(stream->position, guid->value, kGuidOctets);
    stream->position += kGuidOctets;
    return true;
}

bool getGuid(JIXCdrStream *stream, DDS_GUID_t *guid)
{
    // On a short buffer neither guid nor the stream position has been changed.
    if (!JIXCdrStream_checkSize(stream, kGuidOctets)) return false;
    std::memcpy(guid->value, stream->position, kGuidOctets);
    stream->position += kGuidOctets;
    return true;
}

bool putIdentity(JIXCdrStream *stream, const DDS_MessageIdentity *identity)
{
    // Takes 24 octets from an offset that is a multiple of 8: 16 for the GUID and 8 for the
    // number. From other offsets, padding goes between the two, which afterIdentity has to
    // reproduce.
    return putGuid(stream, &identity->source_guid) &&
           JIXCdrStream_serializeLongLong(stream, &identity->sequence_number) != 0;
}

/* Reads into a copy first, so a member cut short keeps its reset value. */
bool getIdentity(JIXCdrStream *stream, DDS_MessageIdentity *identity)
{
    // Needed because the GUID may be read in full and the sequence number then fail; writing
    // straight into the member would leave a new GUID beside a reset number.
    DDS_MessageIdentity read = {};
    if (!getGuid(stream, &read.source_guid) ||
        !JIXCdrStream_deserializeLongLong(stream, &read.sequence_number)) {
        return false;
    }
    *identity = read;
    return true;
}

bool getGuidMember(JIXCdrStream *stream, DDS_GUID_t *guid)
{
    DDS_GUID_t read;
    if (!getGuid(stream, &read)) return false;
    *guid = read;
    return true;
}

/* ------------------------------------------------------------------------
 * The data holders */

int serializeHolder(void *endpointData, const void *sample, JIXCdrStream *stream, int, uint16_t,
                    int, void *endpointPluginQos)
{
    // Adapts the data holder operation to the callback signature of the sequence serializers. The
    // encapsulation flag is fixed at 0, since holders lie inside a body whose header is already
    // written.
    return DDS_DataHolderPlugin_serialize(endpointData, static_cast<const DDS_DataHolder *>(sample),
                                          stream, DDS_BOOLEAN_FALSE, 0, DDS_BOOLEAN_TRUE,
                                          endpointPluginQos);
}

bool putHolders(JIXCdrStream *stream, const DDS_DataHolderSeq *holders)
{
    auto *seq = const_cast<DDS_DataHolderSeq *>(holders);
    const DDS_Long n = DDS_DataHolderSeq_get_length(seq);
    // The unsigned cast lets one comparison catch both ends: a length of -1 becomes 4294967295 and
    // is refused just like 2147483647.
    if (static_cast<DDS_UnsignedLong>(n) > DDS_DATA_HOLDER_LIST_MAXIMUM) return false;
    // A sequence on a discontiguous loan has an array of element pointers instead of one block, so
    // it needs the pointer variant; the call further down steps through memory by
    // sizeof(DDS_DataHolder) and would read the wrong octets.
    if (void **pointers = reinterpret_cast<void **>(DDS_DataHolderSeq_get_discontiguous_bufferI(seq))) {
        return JIXCdrStream_serializeNonPrimitivePointerSequence(
                   stream, pointers, static_cast<uint32_t>(n), DDS_DATA_HOLDER_LIST_MAXIMUM,
                   serializeHolder, 0, 0, 1, nullptr, nullptr) != 0;
    }
    return JIXCdrStream_serializeNonPrimitiveSequence(
               stream, DDS_DataHolderSeq_get_contiguous_bufferI(seq), static_cast<uint32_t>(n),
               DDS_DATA_HOLDER_LIST_MAXIMUM, sizeof(DDS_DataHolder), serializeHolder, 0, 0, 1,
               nullptr, nullptr) != 0;
}

/* Reads the count (held to the octets left: a holder takes 12 at least),
 * makes room for that many holders, then reads each in place. */
bool getHolders(JIXCdrStream *stream, DDS_DataHolderSeq *holders)
{
    uint32_t count = 0;
    if (!JIXCdrStream_deserializeUnsignedLong(stream, &count)) return false;
    const int32_t left = JIXCdrStream_getRemainder(stream);
    // Dividing the octets left, rather than multiplying the count, keeps a huge count from
    // overflowing past the test. With 100 octets left and 12 per holder at least, 8 holders are
    // accepted and 9 refused. This has to precede set_maximum, which would otherwise allocate
    // whatever number the message claims.
    if (left < 0 || count > static_cast<uint32_t>(left) / DDS_DATA_HOLDER_MINIMUM_OCTETS) {
        return false;
    }
    // Cannot turn negative: the test above bounds count by a positive 32-bit remainder divided by
    // the holder minimum.
    const auto n = static_cast<DDS_Long>(count);
    // Grows the sequence but does not shrink it, so a reused sample keeps its larger buffer for
    // later messages.
    if (DDS_DataHolderSeq_get_maximum(holders) < n && !DDS_DataHolderSeq_set_maximum(holders, n)) {
        return false;
    }
    // The length must cover all n elements before the loop, which obtains each one by reference to
    // read it in place.
    if (!DDS_DataHolderSeq_set_length(holders, n)) return false;
    for (DDS_Long i = 0; i < n; ++i) {
        if (!DDS_DataHolderPlugin_deserialize_sample(nullptr,
                                                     DDS_DataHolderSeq_get_reference(holders, i),
                                                     stream, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE,
                                                     nullptr)) {
            // The length is still n here, although later elements were not read; the caller sets
            // it back to 0.
            return false;
        }
    }
    return true;
}

/* ------------------------------------------------------------------------
 * Sizes: the position after a field that starts at position (64-bit, so
 * no sum of received lengths can wrap). */

uint64_t afterCount(uint64_t position) { return ((position + 3u) & ~uint64_t(3)) + 4u; }

uint64_t afterString(uint64_t position, const char *text)
{
    // A null text takes just its four-octet length field, while "" takes five because its NUL is
    // written. From position 96, "abc" ends at 100 + 4 = 104.
    return afterCount(position) + (text != nullptr ? std::strlen(text) + 1u : 0u);
}

uint64_t afterIdentity(uint64_t position)
{
    // Adds the GUID without alignment, rounds up to 8 for the sequence number, then adds its 8
    // octets. From 4: 4 + 16 = 20, rounded to 24, ends at 32.
    return ((position + kGuidOctets + 7u) & ~uint64_t(7)) + 8u;
}

/* The header's share from alignment a: a padded to 2, plus 4. */
uint64_t afterHeader(uint64_t a) { return ((a + 1u) & ~uint64_t(1)) + 4u; }

/* The body from position up to and including the class id. */
uint64_t afterFixedMembers(uint64_t position, const char *classId)
{
    // From position 0 the identities end at 24 and 48, and the three GUIDs at 96, which is where
    // the class id's length field starts.
    position = afterIdentity(afterIdentity(position)) + 3u * kGuidOctets;
    return afterString(position, classId);
}

// The id is unsigned, so an upper bound is enough. The size functions answer 1 for an id that
// fails this test.
bool validId(uint16_t id) { return id <= JIX_CDR_ENCAPSULATION_ID_PL_CDR_LE; }

// Adapters with the untyped signatures that the default endpoint data expects for making and
// releasing samples.
void *createData() { return DDS_ParticipantGenericMessagePluginSupport_create_data(); }
void destroyData(void *sample)
{
    DDS_ParticipantGenericMessagePluginSupport_destroy_data(
        static_cast<DDS_ParticipantGenericMessage *>(sample));
}

}  // namespace

extern "C" {

/* ------------------------------------------------------------------------
 * Record operations */

DDS_Boolean DDS_ParticipantGenericMessage_initialize_w_params(
    DDS_ParticipantGenericMessage *self, const DDS_TypeAllocationParams_t *params)
{
    if (self == nullptr || params == nullptr) return DDS_BOOLEAN_FALSE;
    self->message_identity = DDS_MessageIdentity{};
    self->related_message_identity = DDS_MessageIdentity{};
    self->destination_participant_key = DDS_GUID_t{};
    self->destination_endpoint_key = DDS_GUID_t{};
    self->source_endpoint_key = DDS_GUID_t{};
    // Without memory allocation this is a reset of a live record: the class id is emptied inside
    // its existing buffer and the holder list cut to length 0, so both keep their storage. The
    // record must therefore have been initialized before, as its pointer and sequence are used as
    // they stand.
    if (!params->memory) {
        if (self->message_class_id != nullptr) self->message_class_id[0] = '\0';
        return DDS_DataHolderSeq_set_length(&self->message_data, 0);
    }
    /* a fresh record: what the fields held is not released */
    self->message_class_id = DDS_String_dup("");
    // An initialized record thus holds an empty text rather than a null pointer. Failing here
    // leaves message_data as it was, not yet initialized.
    if (self->message_class_id == nullptr) return DDS_BOOLEAN_FALSE;
    // Has to come before the next two calls, which work on the sequence's fields; a fresh record
    // has no meaningful values there.
    DDS_DataHolderSeq_initialize(&self->message_data);
    DDS_DataHolderSeq_set_element_allocation_params(&self->message_data, params);
    return DDS_DataHolderSeq_set_maximum(&self->message_data, 0);
}

DDS_Boolean DDS_ParticipantGenericMessage_initialize_ex(DDS_ParticipantGenericMessage *self,
                                                        DDS_Boolean allocate_pointers,
                                                        DDS_Boolean allocate_memory)
{
    DDS_TypeAllocationParams_t params = DDS_TYPE_ALLOCATION_PARAMS_DEFAULT;
    params.pointers = allocate_pointers;
    params.memory = allocate_memory;
    // Callers pass allocate_memory true for a fresh record and false to reset one already in use;
    // mixing them up leaks the old storage or uses an uninitialized pointer.
    return DDS_ParticipantGenericMessage_initialize_w_params(self, &params);
}

DDS_Boolean DDS_ParticipantGenericMessage_initialize(DDS_ParticipantGenericMessage *self)
{
    return DDS_ParticipantGenericMessage_initialize_ex(self, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE);
}

void DDS_ParticipantGenericMessage_finalize_w_params(DDS_ParticipantGenericMessage *self,
                                                     const DDS_TypeDeallocationParams_t *params)
{
    if (self == nullptr) return;
    DDS_String_free(self->message_class_id);
    // Cleared so that a later finalize or reset does not meet a pointer to freed text.
    self->message_class_id = nullptr;
    // Must precede the sequence's finalize, which releases the elements. With null params the
    // sequence keeps the deallocation settings it already has.
    if (params != nullptr) {
        DDS_DataHolderSeq_set_element_deallocation_params(&self->message_data, params);
    }
    DDS_DataHolderSeq_finalize(&self->message_data);
}

void DDS_ParticipantGenericMessage_finalize_ex(DDS_ParticipantGenericMessage *self,
                                               DDS_Boolean delete_pointers)
{
    if (self == nullptr) return;
    DDS_TypeDeallocationParams_t params = {delete_pointers, DDS_BOOLEAN_TRUE};
    DDS_ParticipantGenericMessage_finalize_w_params(self, &params);
}

void DDS_ParticipantGenericMessage_finalize(DDS_ParticipantGenericMessage *self)
{
    DDS_ParticipantGenericMessage_finalize_ex(self, DDS_BOOLEAN_TRUE);
}

// Assigns the fixed members by value, then copies the class id and the holders into storage that
// self owns, so self must be initialized. The copy is not all or nothing: if the text or the list
// fails, the members before it already have src's values.
DDS_Boolean DDS_ParticipantGenericMessage_copy(DDS_ParticipantGenericMessage *self,
                                               const DDS_ParticipantGenericMessage *src)
{
    if (self == nullptr || src == nullptr) return DDS_BOOLEAN_FALSE;
    self->message_identity = src->message_identity;
    self->related_message_identity = src->related_message_identity;
    self->destination_participant_key = src->destination_participant_key;
    self->destination_endpoint_key = src->destination_endpoint_key;
    self->source_endpoint_key = src->source_endpoint_key;
    if (!DDSString_assign(&self->message_class_id, src->message_class_id)) return DDS_BOOLEAN_FALSE;
    return DDS_DataHolderSeq_copy(&self->message_data, &src->message_data) != nullptr
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}

// Finds the kind by comparing the text with the name of each service from 1 to 5; the match is
// exact and case-sensitive. Zero means null or unknown, so it must not be used as a kind.
DDS_Long DDS_ParticipantGenericMessage_kindOfClassId(const char *class_id)
{
    if (class_id == nullptr) return 0;
    /* the same texts the security channel writes for its service ids */
    for (DDS_Long kind = 1; kind <= 5; ++kind) {
        if (std::strcmp(class_id, PRESSecurityChannel_serviceClassName(kind)) == 0) return kind;
    }
    return 0;
}

/* ------------------------------------------------------------------------
 * Sample management */

DDS_ParticipantGenericMessage *DDS_ParticipantGenericMessagePluginSupport_create_data()
{
    DDS_ParticipantGenericMessage *sample = nullptr;
    if (JIXOsapiHeap_allocateStructure(&sample, DDS_ParticipantGenericMessage) == nullptr) {
        return nullptr;
    }
    // The failure path below finalizes the sample even if initialization stopped early; zeroing
    // makes it find a null class id and a zeroed sequence there instead of indeterminate heap
    // contents.
    std::memset(sample, 0, sizeof *sample);
    if (!DDS_ParticipantGenericMessage_initialize_ex(sample, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE)) {
        DDS_ParticipantGenericMessage_finalize(sample);
        JIXOsapiHeap_freeStructure(sample);
        return nullptr;
    }
    return sample;
}

void DDS_ParticipantGenericMessagePluginSupport_destroy_data(DDS_ParticipantGenericMessage *sample)
{
    if (sample == nullptr) return;
    // The members are released first, because freeing the structure loses the pointers to them.
    DDS_ParticipantGenericMessage_finalize(sample);
    JIXOsapiHeap_freeStructure(sample);
}

/* ------------------------------------------------------------------------
 * Plug-in operations */

int DDS_ParticipantGenericMessagePlugin_serialize(PRESTypePluginEndpointData, const void *sample,
                                                  JIXCdrStream *stream,
                                                  int serialize_encapsulation,
                                                  uint16_t encapsulation_id, int serialize_sample,
                                                  void *)
{
    // Kept because the encapsulation header gives the body its own alignment origin; the caller's
    // origin is put back once the body is written.
    char *const origin = stream->alignmentOrigin;
    /* no message has no body to write: refused before the header */
    if (serialize_sample && sample == nullptr) return 0;
    if (serialize_encapsulation &&
        !JIXCdrStream_serializeEncapsulationHeader(stream, encapsulation_id)) {
        return 0;
    }
    if (serialize_sample) {
        const auto *message = static_cast<const DDS_ParticipantGenericMessage *>(sample);
        // The && chain fixes the wire order and stops at the first member that does not fit.
        // Octets written before that stay in the buffer, and the caller learns of it by the 0
        // result.
        const bool written = putIdentity(stream, &message->message_identity) &&
                             putIdentity(stream, &message->related_message_identity) &&
                             putGuid(stream, &message->destination_participant_key) &&
                             putGuid(stream, &message->destination_endpoint_key) &&
                             putGuid(stream, &message->source_endpoint_key) &&
                             JIXCdrStream_serializeString(stream, message->message_class_id,
                                                          kUnbounded) != 0 &&
                             putHolders(stream, &message->message_data);
        if (!written) return 0;
    }
    if (serialize_encapsulation) stream->alignmentOrigin = origin;
    return 1;
}

int DDS_ParticipantGenericMessagePlugin_deserialize_sample(PRESTypePluginEndpointData,
                                                           DDS_ParticipantGenericMessage *sample,
                                                           JIXCdrStream *stream,
                                                           int deserialize_encapsulation,
                                                           int deserialize_sample, void *)
{
    char *const origin = stream->alignmentOrigin;
    if (deserialize_encapsulation && !JIXCdrStream_deserializeEncapsulationHeader(stream)) {
        return 0;
    }
    if (deserialize_sample) {
        if (sample == nullptr) return 0;
        // Both flags are false, so this resets the sample and keeps its buffers. The members not
        // reached by the loop below then show empty or zero values, not those of the message read
        // before.
        if (!DDS_ParticipantGenericMessage_initialize_ex(sample, DDS_BOOLEAN_FALSE,
                                                         DDS_BOOLEAN_FALSE)) {
            return 0;
        }
        for (int member = 0; member < 7; ++member) {
            // Measured before the member is read, since a failed read may already have moved the
            // position; it tells a message that ended here from one that is broken inside a
            // member.
            const int32_t left = JIXCdrStream_getRemainder(stream);
            bool read = false;
            switch (member) {
            case 0: read = getIdentity(stream, &sample->message_identity); break;
            case 1: read = getIdentity(stream, &sample->related_message_identity); break;
            case 2: read = getGuidMember(stream, &sample->destination_participant_key); break;
            case 3: read = getGuidMember(stream, &sample->destination_endpoint_key); break;
            case 4: read = getGuidMember(stream, &sample->source_endpoint_key); break;
            case 5:
                read = JIXCdrStream_deserializeStringEx(stream, &sample->message_class_id,
                                                        kUnbounded, 1) != 0;
                break;
            default: read = getHolders(stream, &sample->message_data); break;
            }
            if (read) continue;
            /* a buffer that ends where a member starts: the rest keep their
             * reset values */
            if (member == 5 && sample->message_class_id != nullptr) {
                // The failed read may have left part of a text in the buffer, so the class id is
                // emptied again.
                sample->message_class_id[0] = '\0';
            }
            // Covers a holder list that failed part way with its length already set to the count
            // read; partly filled holders are not exposed.
            DDS_DataHolderSeq_set_length(&sample->message_data, 0);
            // Up to 3 octets may be left as padding, and the message then counts as complete. A
            // body ending right after the three GUIDs, at offset 96, succeeds with an empty class
            // id and no holders; with 10 octets left where a 16-octet GUID is due, the read fails.
            if (left > 3) return 0;
            break;
        }
    }
    if (deserialize_encapsulation) stream->alignmentOrigin = origin;
    return 1;
}

int DDS_ParticipantGenericMessagePlugin_deserialize(PRESTypePluginEndpointData endpoint_data,
                                                    void **sample, int *, JIXCdrStream *stream,
                                                    int deserialize_encapsulation,
                                                    int deserialize_sample,
                                                    void *endpoint_plugin_qos)
{
    // The plug-in slot passes the sample through a pointer to a pointer. A null at either level
    // arrives as a null sample, which is refused when a body is to be read.
    return DDS_ParticipantGenericMessagePlugin_deserialize_sample(
        endpoint_data,
        sample != nullptr ? static_cast<DDS_ParticipantGenericMessage *>(*sample) : nullptr, stream,
        deserialize_encapsulation, deserialize_sample, endpoint_plugin_qos);
}

uint32_t DDS_ParticipantGenericMessagePlugin_get_serialized_sample_max_size_ex(
    PRESTypePluginEndpointData, int *overflow, int, uint16_t, uint32_t)
{
    /* the class id and the data holders have no bound */
    if (overflow != nullptr) *overflow = 1;
    // With no upper bound to compute, the alignment and encapsulation arguments do not matter and
    // a constant stands for the size.
    return DDS_PARTICIPANT_GENERIC_MESSAGE_UNBOUNDED_SIZE;
}

uint32_t DDS_ParticipantGenericMessagePlugin_get_serialized_sample_max_size(
    PRESTypePluginEndpointData endpoint_data, int include_encapsulation,
    uint16_t encapsulation_id, uint32_t current_alignment)
{
    int overflow = 0;
    const uint32_t size = DDS_ParticipantGenericMessagePlugin_get_serialized_sample_max_size_ex(
        endpoint_data, &overflow, include_encapsulation, encapsulation_id, current_alignment);
    // The bounded branch is there for form: the call above sets overflow each time, so the
    // constant is the result.
    return overflow ? DDS_PARTICIPANT_GENERIC_MESSAGE_UNBOUNDED_SIZE : size;
}

uint32_t DDS_ParticipantGenericMessagePlugin_get_serialized_sample_min_size(
    PRESTypePluginEndpointData, int include_encapsulation, uint16_t encapsulation_id,
    uint32_t current_alignment)
{
    if (include_encapsulation && !validId(encapsulation_id)) return 1;
    // With a header the body is aligned from its own start, so counting begins at 0; without one
    // it continues from the caller's alignment.
    const uint64_t start = include_encapsulation ? 0 : current_alignment;
    const uint64_t header = include_encapsulation ? afterHeader(current_alignment) : current_alignment;
    /* an empty class id (length 1) and no data holder */
    const uint64_t end = afterCount(afterCount(afterIdentity(afterIdentity(start)) + 3u * kGuidOctets) + 1u);
    // Adds the header's share, padding included, to the body's. At alignment 0 the body ends at 96
    // + 4 + 1 = 101, padded to 104, plus 4 = 108, so the result is 108 without a header and 112
    // with one.
    return static_cast<uint32_t>(header - current_alignment + (end - start));
}

uint32_t DDS_ParticipantGenericMessagePlugin_get_serialized_sample_size(
    PRESTypePluginEndpointData, int include_encapsulation, uint16_t encapsulation_id,
    uint32_t current_alignment, const void *sample)
{
    // The buffer function below relies on this 0 to report a null sample as a failure.
    if (sample == nullptr) return 0;
    if (include_encapsulation && !validId(encapsulation_id)) return 1;
    const auto *message = static_cast<const DDS_ParticipantGenericMessage *>(sample);
    const uint64_t start = include_encapsulation ? 0 : current_alignment;
    const uint64_t header = include_encapsulation ? afterHeader(current_alignment) : current_alignment;
    // Position after the holder count. With class id "abc" and counting from 0 it is 96 + 4 + 4 =
    // 104, plus 4 = 108.
    uint64_t position = afterCount(afterFixedMembers(start, message->message_class_id));
    auto *seq = const_cast<DDS_DataHolderSeq *>(&message->message_data);
    for (DDS_Long i = 0; i < DDS_DataHolderSeq_get_length(seq); ++i) {
        // Each holder's padding depends on where it starts, so the running position is passed on
        // and the sizes cannot be summed independently. Cutting the position to 32 bits keeps its
        // low bits, and so its alignment.
        position += DDS_DataHolderPlugin_get_serialized_sample_size(
            nullptr, DDS_BOOLEAN_FALSE, 0, static_cast<DDS_UnsignedLong>(position),
            DDS_DataHolderSeq_get_reference(seq, i));
    }
    const uint64_t size = header - current_alignment + (position - start);
    // Capped rather than truncated, so an oversized message does not report a small size.
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

int32_t DDS_ParticipantGenericMessagePlugin_get_key_kind() { return PRES_TYPEPLUGIN_NO_KEY; }

int DDS_ParticipantGenericMessagePlugin_copy_sample(PRESTypePluginEndpointData, void *destination,
                                                    const void *source)
{
    return DDS_ParticipantGenericMessage_copy(
               static_cast<DDS_ParticipantGenericMessage *>(destination),
               static_cast<const DDS_ParticipantGenericMessage *>(source))
               ? 1
               : 0;
}

void DDS_ParticipantGenericMessagePlugin_return_sample(PRESTypePluginEndpointData endpoint_data,
                                                       void *sample, void *handle)
{
    /* no optional member to release */
    PRESTypePluginDefaultEndpointData_returnSample(endpoint_data, sample, handle);
}

PRESTypePluginParticipantData DDS_ParticipantGenericMessagePlugin_on_participant_attached(
    void *registration_data, const PRESTypePluginParticipantInfo *info, int top_level,
    void *container_context, const JIXCdrTypeCode *type_code)
{
    return PRESTypePluginDefault_onParticipantAttached(registration_data, info, top_level,
                                                       container_context, type_code);
}

void DDS_ParticipantGenericMessagePlugin_on_participant_detached(
    PRESTypePluginParticipantData participant_data)
{
    PRESTypePluginDefault_onParticipantDetached(participant_data);
}

PRESTypePluginEndpointData DDS_ParticipantGenericMessagePlugin_on_endpoint_attached(
    PRESTypePluginParticipantData participant_data, const PRESTypePluginEndpointInfo *info, int,
    void *)
{
    PRESTypePluginDefaultEndpointData *data = PRESTypePluginDefaultEndpointData_new(
        static_cast<PRESTypePluginDefaultParticipantData *>(participant_data), info, createData,
        destroyData, nullptr, nullptr);
    // Tested before info and the pool are used; null tells the caller that the endpoint was not
    // attached.
    if (data == nullptr) return nullptr;
    // Buffers for serialized samples are made for writers; other endpoints get the sample support
    // alone.
    if (info->endpointKind == PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER) {
        data->serializedSampleMaxSize = static_cast<int32_t>(
            DDS_ParticipantGenericMessagePlugin_get_serialized_sample_max_size(data, 0, 0, 0));
        // The same data is passed as the context of both size callbacks, matching their first
        // parameter.
        if (!PRESTypePluginDefaultEndpointData_createWriterPool(
                data, info, DDS_ParticipantGenericMessagePlugin_get_serialized_sample_max_size,
                data, DDS_ParticipantGenericMessagePlugin_get_serialized_sample_size, data)) {
            // The endpoint data was made in this call and nobody else holds it yet, so it is
            // deleted here when the pool cannot be made.
            PRESTypePluginDefaultEndpointData_delete(data);
            return nullptr;
        }
    }
    return data;
}

void DDS_ParticipantGenericMessagePlugin_on_endpoint_detached(
    PRESTypePluginEndpointData endpoint_data)
{
    PRESTypePluginDefault_onEndpointDetached(endpoint_data);
}

// Meant to be called twice: with a null buffer it stores the size needed, header included, then
// with a buffer of that size it writes. On the second call *length is the capacity going in and
// the octets written coming out, also when the write fails, so the capacity must be set again
// before a retry.
DDS_Boolean DDS_ParticipantGenericMessagePlugin_serialize_to_cdr_buffer(
    char *buffer, DDS_UnsignedLong *length, const DDS_ParticipantGenericMessage *sample)
{
    if (length == nullptr) return DDS_BOOLEAN_FALSE;
    if (buffer == nullptr) {
        *length = DDS_ParticipantGenericMessagePlugin_get_serialized_sample_size(
            nullptr, 1, JIX_CDR_ENCAPSULATION_ID_CDR_LE, 0, sample);
        return *length != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    }
    JIXCdrStream stream;
    DDSCdrStream_attachOctets(&stream, buffer, *length);
    const int written = DDS_ParticipantGenericMessagePlugin_serialize(
        nullptr, sample, &stream, 1, JIX_CDR_ENCAPSULATION_ID_CDR_LE, 1, nullptr);
    *length = static_cast<DDS_UnsignedLong>(JIXCdrStream_getCurrentPositionOffset(&stream));
    return written ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

DDS_Boolean DDS_ParticipantGenericMessagePlugin_deserialize_from_cdr_buffer(
    DDS_ParticipantGenericMessage *sample, const char *buffer, DDS_UnsignedLong length)
{
    if (buffer == nullptr) return DDS_BOOLEAN_FALSE;
    JIXCdrStream stream;
    DDSCdrStream_attachOctets(&stream, buffer, length);
    // The sample must be initialized already, since reading starts with a reset that reuses its
    // storage. A null sample is refused in there because the body is requested.
    return DDS_ParticipantGenericMessagePlugin_deserialize_sample(nullptr, sample, &stream, 1, 1,
                                                                  nullptr)
               ? DDS_BOOLEAN_TRUE
               : DDS_BOOLEAN_FALSE;
}

PRESTypePlugin *DDS_ParticipantGenericMessagePlugin_new()
{
    PRESTypePlugin *plugin = nullptr;
    if (JIXOsapiHeap_allocateStructure(&plugin, PRESTypePlugin) == nullptr) return nullptr;
    // Comes before the assignments, which replace what it sets up; slots not assigned below keep
    // the values from this call.
    PRESTypePlugin_initialize(plugin, PRES_TYPEPLUGIN_KIND_C);
    plugin->onParticipantAttached = DDS_ParticipantGenericMessagePlugin_on_participant_attached;
    plugin->onParticipantDetached = DDS_ParticipantGenericMessagePlugin_on_participant_detached;
    plugin->onEndpointAttached = DDS_ParticipantGenericMessagePlugin_on_endpoint_attached;
    plugin->onEndpointDetached = DDS_ParticipantGenericMessagePlugin_on_endpoint_detached;
    plugin->copySampleFnc = DDS_ParticipantGenericMessagePlugin_copy_sample;
    plugin->createSampleFnc = PRESTypePluginDefaultEndpointData_createSample;
    plugin->destroySampleFnc = PRESTypePluginDefaultEndpointData_deleteSample;
    plugin->serializeFnc = DDS_ParticipantGenericMessagePlugin_serialize;
    plugin->deserializeFnc = DDS_ParticipantGenericMessagePlugin_deserialize;
    plugin->getSampleFnc = PRESTypePluginDefaultEndpointData_getSample;
    plugin->returnSampleFnc = DDS_ParticipantGenericMessagePlugin_return_sample;
    plugin->getSerializedSampleMaxSizeFnc =
        DDS_ParticipantGenericMessagePlugin_get_serialized_sample_max_size;
    plugin->getSerializedSampleMinSizeFnc =
        DDS_ParticipantGenericMessagePlugin_get_serialized_sample_min_size;
    plugin->getSerializedSampleSizeFnc =
        DDS_ParticipantGenericMessagePlugin_get_serialized_sample_size;
    plugin->getKeyKindFnc = DDS_ParticipantGenericMessagePlugin_get_key_kind;
    plugin->getBufferFnc = PRESTypePluginDefaultEndpointData_getBuffer;
    plugin->returnBufferFnc = PRESTypePluginDefaultEndpointData_returnBuffer;
    // Points at the constant text, which the plug-in does not own; deleting the plug-in therefore
    // frees the structure alone.
    plugin->endpointTypeName = DDS_ParticipantGenericMessageTYPENAME;
    return plugin;
}

void DDS_ParticipantGenericMessagePlugin_delete(PRESTypePlugin *plugin)
{
    if (plugin != nullptr) JIXOsapiHeap_freeStructure(plugin);
}

}  // extern "C"
