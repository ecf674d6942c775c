/* DISCBuiltin topic names and announcement size properties: the names of
 * the discovery layer's own builtin topics (the builtin-topic layer keeps
 * them away from applications), and the three property lists that carry
 * the receivers' size limits from the simple discovery plug-ins to the
 * announcement type plug-ins.
 *
 * A size-property list is a PRESPropertyQosPolicy whose entry array has
 * exactly one entry per property (propagate 0) and whose string space
 * holds, per property in list order, the name with its NUL and then a
 * 32-octet slot with the value in decimal ("%d") and its NUL; the space is
 * exactly as large as the list needs (371, 740 and 814 octets for the
 * participant, subscription and publication lists; one octet more is
 * allocated). The list owns both blocks until DISCBuiltin_deleteProperties.
 * Layer: discovery. Threads: no state; a list belongs to the plug-in that
 * builds it. */
#ifndef DISCOVERY_DISCBUILTINTOPIC_H
#define DISCOVERY_DISCBUILTINTOPIC_H

#include "presentation/PresentationTypes.h"

#include <cstdint>

/* The builtin topic names, in the order the test compares them. */
extern const char *const DISC_BUILTIN_TOPIC_NAMES[7];

/* Property names of the size lists. */
extern const char *const DISC_BUILTIN_USER_DATA_MAX_LENGTH;
extern const char *const DISC_BUILTIN_TOPIC_DATA_MAX_LENGTH;
extern const char *const DISC_BUILTIN_GROUP_DATA_MAX_LENGTH;
extern const char *const DISC_BUILTIN_PARTITION_MAX_LENGTH;
extern const char *const DISC_BUILTIN_TYPE_CODE_MAX_LENGTH;
extern const char *const DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH;
extern const char *const DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH;
extern const char *const DISC_BUILTIN_CFT_PROPERTY_MAX_LENGTH;
extern const char *const DISC_BUILTIN_MAX_PARTITIONS;
extern const char *const DISC_BUILTIN_LOCATOR_FILTER_SEQ_MAX_LENGTH;
extern const char *const DISC_BUILTIN_LOCATOR_FILTER_EXP_MAX_LENGTH;
extern const char *const DISC_BUILTIN_TYPE_OBJECT_MAX_SERIALIZED_LENGTH;        /* BTOMSL */
extern const char *const DISC_BUILTIN_TYPE_OBJECT_MAX_DESERIALIZED_LENGTH;      /* BTOMDL */
extern const char *const DISC_BUILTIN_SERIALIZED_TYPE_OBJECT_ALLOC_THRESHOLD;   /* BSTODAT */
extern const char *const DISC_BUILTIN_DESERIALIZED_TYPE_OBJECT_ALLOC_THRESHOLD; /* BDTODAT */
extern const char *const DISC_TRANSPORT_INFO_LIST_MAX_LENGTH;
extern const char *const DISC_IDENTITY_TOKEN_LENGTH;
extern const char *const DISC_PERMISSIONS_TOKEN_LENGTH;

/* Endpoint kinds of DISCBuiltin_createEndpointProperties. */
constexpr int DISC_BUILTIN_ENDPOINT_KIND_SUBSCRIPTION = 1;
constexpr int DISC_BUILTIN_ENDPOINT_KIND_PUBLICATION = 2;

/* The limits an endpoint list prints; each list uses those of its
 * column (the subscription list has no locator filter values, the
 * publication list no content filter value). */
struct DISCBuiltinEndpointPropertyLimits {
    int32_t userDataMaxLength;          /* octets */
    int32_t topicDataMaxLength;         /* octets */
    int32_t groupDataMaxLength;         /* octets */
    int32_t partitionMaxLength;         /* characters of all names */
    int32_t typeCodeMaxLength;          /* octets */
    int32_t propertyListMaxLength;      /* properties */
    int32_t propertyStringMaxLength;    /* octets of names and values */
    int32_t contentFilterPropertyMaxLength; /* subscription only */
    int32_t maxPartitions;              /* partition names */
    int32_t locatorFilterSeqMaxLength;  /* publication only: filters */
    int32_t locatorFilterExpMaxLength;  /* publication only: expression */
    int32_t typeObjectMaxSerializedLength;             /* BTOMSL */
    int32_t typeObjectMaxDeserializedLength;           /* BTOMDL */
    int32_t serializedTypeObjectAllocationThreshold;   /* BSTODAT */
    int32_t deserializedTypeObjectAllocationThreshold; /* BDTODAT */
};

/* Tests a topic name against the seven builtin names, byte-wise.
 * Returns: 1 for an exact match, 0 for any other name and for NULL. */
int DISCBuiltin_isBuiltinTopicName(const char *name);

/* Fills an empty list with the six participant properties, in this
 * order: user data, property list and property string maximum lengths,
 * transport info list maximum length, identity and permissions token
 * lengths (0 for a token without class id and properties).
 * Returns: 1, or 0 (logged) when a block cannot be allocated or a print
 * fails; what was allocated stays in the list.
 * Ownership: the list owns its blocks; free with DISCBuiltin_deleteProperties. */
int DISCBuiltin_createParticipantProperties(PRESPropertyQosPolicy *list,
                                            int32_t userDataMaxLength,
                                            int32_t propertyListMaxLength,
                                            int32_t propertyStringMaxLength,
                                            int32_t transportInfoListMaxLength,
                                            int32_t identityTokenLength,
                                            int32_t permissionsTokenLength);

/* Fills an empty list with the subscription list (kind 1, 13 properties)
 * or the publication list (kind 2, 14 properties).
 * Returns: 1, or 0 (logged) for another kind or when a block cannot be
 * allocated; what was allocated stays in the list.
 * Ownership: as DISCBuiltin_createParticipantProperties. */
int DISCBuiltin_createEndpointProperties(PRESPropertyQosPolicy *list, int endpointKind,
                                         const DISCBuiltinEndpointPropertyLimits *limits);

/* Frees a list's string space (as a string) and entry array (as an array)
 * and sets maximum, length, capacity and used to 0. An empty list is
 * accepted. */
void DISCBuiltin_deleteProperties(PRESPropertyQosPolicy *list);

/* Reads one size property as decimal text.
 * Returns: its value, or 0 when the list has no property of that name or
 * its text holds no number. */
int32_t DISCBuiltin_getSizePropertyValue(const PRESPropertyQosPolicy *list, const char *name);

#endif
