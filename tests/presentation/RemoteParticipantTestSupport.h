/* RemoteParticipantTestSupport: announced properties with their own
 * storage and receivers for deep copies, for the tests of the remote
 * participant records and their assertion. Threads: the test's. */
#ifndef TESTS_PRESENTATION_REMOTEPARTICIPANTTESTSUPPORT_H
#define TESTS_PRESENTATION_REMOTEPARTICIPANTTESTSUPPORT_H

#include "ParticipantFixture.h"

#include <cstdio>
#include <cstring>
#include <vector>

/* Supplies both ends of a deep copy and the means to judge it. An Announcement is a filled source
   whose sequences and names point into its own arrays; a Receiver is wired the same way, with
   empty sequences to copy into. sameLocators compares the lists after a copy, while inUse and
   remoteBuffersOut count pool buffers, so a test can compare the counts before and after a record
   comes and goes. */
inline PRESLocatorQosPolicy listOf(std::initializer_list<uint32_t> ports)
{
    return ParticipantFixture_locatorList(ports);
}

/* An announced property with its own storage, as discovery hands it in. */
struct Announcement {
    /* The constructor points this property into the arrays below, so a plain copy of an
       Announcement would still refer to the storage of the one it was copied from. */
    PRESParticipantProperty property = PRESParticipantProperty_default();
    PRESTransportInfo transports[3] = {{1, 65507}, {2, 65000}, {0x01000000, 9216}};
    uint8_t userData[16] = {'u', 's', 'e', 'r'};
    PRESProperty entries[4] = {};
    char strings[256] = {};
    char name[256] = "peer";
    char role[256] = "role";

    Announcement()
    {
        PRESParticipantProperty &p = property;
        p.protocolVersion = 0x0201;
        p.vendorId = 0x0101;
        p.managerKeyCount = 2;
        p.managerKeys[0] = 0xA;
        p.managerKeys[1] = 0xB;
        p.participantLivelinessLeaseDuration = {100, 0};
        p.productVersion = {6, 1, '0', 2};
        p.pluginPromiscuityKind = 1;
        p.builtinEndpointMask = 0x3F;
        p.discoverySettings.vendorBuiltinEndpointMask = 8;
        p.serviceKind = 0;
        p.transportInfo = {3, 3, transports};
        /* Capacity 16 with 4 octets in use: only "user" counts as data. */
        p.userData = {sizeof userData, 4, userData};
        /* The four lists hold 1, 2, 3 and 4 ports with none repeated, so a list copied into
           another's place already differs in its count. */
        p.metatrafficUnicastLocators = listOf({9410});
        p.metatrafficMulticastLocators = listOf({9400, 9401});
        p.defaultUnicastLocators = listOf({9412, 9413, 9414});
        p.defaultMulticastLocators = listOf({9402, 9403, 9404, 9405});
        p.participantName = {name, role};
        setProperties(2);
    }
    /* count entries "k<i>" = "v<i>" */
    void setProperties(int count)
    {
        /* count may be at most 4, the size of entries. A later call starts again from cleared
           strings. */
        std::memset(strings, 0, sizeof strings);
        char *at = strings;
        for (int i = 0; i < count; ++i) {
            entries[i].name = at;
            /* sprintf does not count the terminator, so 1 is added to step over it. With two
               entries, "k0" starts at 0, "v0" at 3, "k1" at 6 and "v1" at 9, which leaves 12
               octets used. */
            at += std::sprintf(at, "k%d", i) + 1;
            entries[i].value = at;
            at += std::sprintf(at, "v%d", i) + 1;
            entries[i].propagate = 1;
        }
        property.propertyList = {4, static_cast<uint32_t>(count), entries, sizeof strings,
                                 static_cast<uint32_t>(at - strings), strings};
    }
};

/* A property that receives a deep copy: storage for every sequence. */
struct Receiver {
    PRESParticipantProperty property = PRESParticipantProperty_default();
    PRESTransportInfo transports[12] = {};
    uint8_t userData[64] = {};
    PRESProperty entries[8] = {};
    char strings[512] = {};
    /* Not empty, so a copy that fails to write the names is noticed. */
    char name[256] = "stale";
    char role[256] = "stale";
    Receiver()
    {
        property.transportInfo = {12, 0, transports};
        property.userData = {sizeof userData, 0, userData};
        property.propertyList = {8, 0, entries, sizeof strings, 0, strings};
        property.participantName = {name, role};
    }
};

inline int32_t inUse(REDAFastBufferPool *pool)
{
    /* -1 tells a pool that does not exist from one with no buffers out. */
    if (pool == nullptr) return -1;
    REDAFastBufferPoolInfo info = {};
    REDAFastBufferPool_getInfo(pool, &info);
    return info.inUseCount;
}

inline bool sameLocators(const PRESLocatorQosPolicy &a, const PRESLocatorQosPolicy &b)
{
    if (a.count != b.count) return false;
    for (int32_t i = 0; i < a.count; ++i) {
        /* Order matters, and only kind and port are compared: lists that differ in their addresses
           alone count as the same. */
        if (a.locators[i].kind != b.locators[i].kind || a.locators[i].port != b.locators[i].port) {
            return false;
        }
    }
    return true;
}


/* The remote record pools' buffers out: transport info, user data,
 * property list, names. */
inline std::vector<int32_t> remoteBuffersOut(PRESParticipant *participant)
{
    return {inUse(participant->remoteParticipantTransportInfoSeqFastBufferPool),
            inUse(participant->remoteParticipantUserDataFastBufferPool),
            inUse(participant->remoteParticipantPropertyListFastBufferPool),
            inUse(participant->remoteParticipantParticipantNameFastBufferPool)};
}

#endif
