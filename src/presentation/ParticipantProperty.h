/* ParticipantProperty: PRESParticipantProperty, the presentation form of a
 * domain participant's QoS, with its defaults and the copy and compare
 * operations of its policies (entity names, product version, type support,
 * derivable locators). The participant keeps one copy in its record; the
 * operations on that copy (get, set, the immutable check, the pool helpers
 * and the locator rules of endpoints) are declared in Participant.h.
 * Layer: presentation. Threads: plain functions on caller-owned storage. */
#ifndef PRESENTATION_PARTICIPANTPROPERTY_H
#define PRESENTATION_PARTICIPANTPROPERTY_H

#include "presentation/PresentationTypes.h"

#include "reliability/ActiveFacade.h"

#include "platform/NtpTime.h"

#include <cstdint>

/* Longest participant, role or entity name, without its terminator. */
constexpr int PRES_ENTITY_NAME_LENGTH_MAX = 255;

/* The settings of one participant table: its record pool's growth, then
 * its number of hash buckets. */
struct PRESParticipantTableSettings {
    int32_t initial;
    int32_t maximal;   /* -1 unlimited */
    int32_t increment;
    int32_t hashBucketCount;
};

/* Major, minor, release (a character), revision; compared as signed chars. */
struct PRESProductVersion {
    int8_t major;
    int8_t minor;
    char release;
    int8_t revision;
};

/* Name and role name; each a 256-octet buffer the owner provides, or NULL. */
struct PRESEntityNameQosPolicy {
    char *name;
    char *roleName;
};

struct PRESTypeSupportQosPolicy {
    void *pluginData;
    int32_t cdrPaddingKind;
};

/* Locators of a remote endpoint: derived is 1 when they came from the
 * participant rather than from the endpoint's announcement. */
struct PRESLocatorDerivableQosPolicy {
    int32_t derived;
    PRESLocatorQosPolicy locators;
};

/* Settings of the builtin channels and the discovery protocol, taken at
 * creation and handed to the channels. */
struct PRESParticipantDiscoverySettings {
    uint32_t vendorBuiltinEndpointMask;  /* immutable: "vendor builtin endpoint mask" */
    int32_t ignoredEntityReplacementKind; /* 1: ignoring evicts the oldest participant */
};

/* The participant's properties, fields in order. Buffers named here
 * (transport information, user data, property list, names) are the
 * owner's: the participant takes them from its pools. */
struct PRESParticipantProperty {
    int32_t isPassive;                 /* passive facade without threads */
    uint16_t protocolVersion;          /* [0x0201] */
    uint16_t vendorId;                 /* [the implementation's own] */
    int32_t managerKeyCount;           /* 0..4 */
    uint32_t managerKeys[4];
    JIXNtpTime participantLivelinessLeaseDuration; /* [infinite] */
    PRESProductVersion productVersion; /* [0, 0, '0', 0] */
    int32_t pluginPromiscuityKind;     /* [1] */
    uint32_t builtinEndpointMask;
    PRESTransportInfoSeq transportInfo;
    PRESParticipantDiscoverySettings discoverySettings;
    int32_t serviceKind;
    PRESLocatorQosPolicy metatrafficUnicastLocators;
    PRESLocatorQosPolicy metatrafficMulticastLocators;
    PRESLocatorQosPolicy defaultUnicastLocators;
    PRESLocatorQosPolicy defaultMulticastLocators;
    PRESSequenceOctet userData;
    uint32_t peerHostEpoch;
    PRESSequenceProperty propertyList;
    PRESEntityNameQosPolicy participantName;
    /* A remote participant's announced identity token, in the form the
     * security channel's forwarder copies (the announcement's data holder);
     * NULL when the announcement carries none with a class id. Not owned:
     * the record keeps its own copy (RemoteParticipantRecord.h). */
    const void *identityToken;
    int32_t remoteParticipantPurgeKind;           /* [1] */
    JIXNtpTime maxLivelinessLossDetectionPeriod;  /* [100 s] */
    COMMENDActiveFacadeProperty facadeProperty;
    int32_t entityFactoryAutoenable;              /* [1] */
    PRESParticipantTableSettings stringTable;               /* [8, -1, -1, 1] */
    PRESParticipantTableSettings flowControllerTable;       /* [4, -1, -1, 1] */
    PRESParticipantTableSettings typeObjectTable;           /* [8, -1, -1, 1] */
    PRESParticipantTableSettings localTypeTable;            /* [8, -1, -1, 1] */
    PRESParticipantTableSettings localTopicTable;           /* [8, 1024, -1, 1] */
    PRESParticipantTableSettings topicTypeTable;            /* [8, -1, -1, 1] */
    PRESParticipantTableSettings contentFilteredTopicTable; /* [4, -1, -1, 1] */
    PRESParticipantTableSettings contentFilterTypeTable;    /* [4, -1, -1, 1] */
    PRESParticipantTableSettings remoteParticipantTable;    /* [8, 4096, -1, 1] */
    PRESParticipantTableSettings ignoredEntityTable;        /* [8, -1, -1, 1] */
    PRESParticipantTableSettings ignoredLocatorTable;       /* [8, -1, -1, 1] */
    int32_t participantUserDataMaxLength;        /* [256] */
    int32_t topicDataMaxLength;                  /* [256] */
    int32_t participantUserObjectSize;           /* [0] */
    int32_t participantUserObjectAlignment;      /* [0] */
    int32_t flowControllerUserObjectSize;
    int32_t flowControllerUserObjectAlignment;
    int32_t topicUserObjectSize;
    int32_t topicUserObjectAlignment;
    int32_t contentFilteredTopicUserObjectSize;
    int32_t contentFilteredTopicUserObjectAlignment;
    int32_t typeCodeMaxSerializedLength;                      /* [1024] */
    int32_t typeObjectMaxSerializedLength;                    /* [1024] */
    int32_t serializedTypeObjectDynamicAllocationThreshold;   /* [1024] */
    int32_t typeObjectMaxDeserializedLength;                  /* [1024] */
    int32_t deserializedTypeObjectDynamicAllocationThreshold; /* [1024] */
    int32_t contentFilterPropertyMaxLength;      /* [256] */
    int32_t participantPropertyListMaxLength;    /* [32] entries */
    int32_t participantPropertyStringMaxLength;  /* [1024] octets */
    int32_t channelListMaxLength;                /* [32] */
    int32_t channelFilterExpressionMaxLength;    /* [255] */
    int32_t transportInfoListMaxLength;          /* [12] */
    int32_t securityEnabled; /* the property list loads security plug-ins */
    PRESTypeSupportQosPolicy typeSupport;        /* [NULL, 2] */
};

/* Returns: the default property (every locator of kind -1, count 0). */
PRESParticipantProperty PRESParticipantProperty_default();

/* Copies name and role name (destination first): a present source needs
 * destination storage and at most 255 characters; an absent one leaves the
 * destination absent (its storage stays its owner's and is not freed).
 * Returns: 1, or 0 (logged "!copy sequence for %s"). */
int PRESEntityNameQosPolicy_copy(PRESEntityNameQosPolicy *dst, const PRESEntityNameQosPolicy *src);
/* Name, then role name; a present string orders after an absent one. */
int PRESEntityNameQosPolicy_compare(const PRESEntityNameQosPolicy *a,
                                    const PRESEntityNameQosPolicy *b);
int PRESProductVersion_compare(const PRESProductVersion *a, const PRESProductVersion *b);
/* Returns: 1 when equal (both absent, or same data pointer and padding). */
int PRESTypeSupportQosPolicy_equal(const PRESTypeSupportQosPolicy *a,
                                   const PRESTypeSupportQosPolicy *b);
int PRESLocatorDerivableQosPolicy_copy(PRESLocatorDerivableQosPolicy *dst,
                                       const PRESLocatorDerivableQosPolicy *src);

#endif
