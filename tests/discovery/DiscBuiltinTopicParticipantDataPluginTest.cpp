/* The participant announcement plug-in: golden lists of a full and a
 * minimal announcement in both byte orders, their round trip through
 * pooled samples, the extended header of large user data, the size bound
 * at every alignment, and a table of foreign lists (refused
 * encapsulations, must-understand ids, short values, locator rules,
 * vendor-specific ids before a vendor id, ignored ids, missing pools). */
#include "discovery/DiscBuiltinTopicParticipantDataPlugin.h"

#include "discovery/DiscBuiltinTopic.h"

#include "DiscAnnouncementTestSupport.h"
#include "DiscTestSupport.h"

#include "platform/HeapTestSupport.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

/* The attached endpoint of a test: a reader of 4 samples with the given
 * limits; the plug-in record comes from the process-wide slot. */
struct Endpoint : AnnouncementEndpoint<DISCBuiltinTopicParticipantPluginData> {
    // The 70000 octets of user data leave room for the 65529 the threshold test reads. A test that
    // expects the attach to fail cannot use this type, since the constructor expects a pair; those
    // tests make an AnnouncementEndpoint directly.
    explicit Endpoint(int32_t userData = 70000, int32_t maxSamples = 4,
                      int32_t transportInfo = 4, int32_t kind = PRES_TYPEPLUGIN_ENDPOINT_KIND_READER)
        : AnnouncementEndpoint(DISCBuiltinTopicParticipantDataPlugin_assert(),
                               {{DISC_BUILTIN_USER_DATA_MAX_LENGTH, userData},
                                {DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH, 4},
                                {DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH, 128},
                                {DISC_TRANSPORT_INFO_LIST_MAX_LENGTH, transportInfo},
                                {DISC_IDENTITY_TOKEN_LENGTH, 64},
                                {DISC_PERMISSIONS_TOKEN_LENGTH, 64}},
                               maxSamples, kind)
    {
        EXPECT_NE(pair, nullptr);
    }

    // Hands out a pooled sample and, through handle, what returnSampleFnc needs to take it back.
    // Each sample got here has to be returned with its own handle before buffersOut can be 0.
    DISCBuiltinTopicParticipantData *get(void **handle)
    {
        return static_cast<DISCBuiltinTopicParticipantData *>(plugin->getSampleFnc(pair, handle));
    }
    /* Buffers still out across the pools of the pair. */
    int buffersOut() const
    {
        // Reads through pair->pools without a check, so it must not be called on an endpoint of
        // zero samples, whose pools are null.
        const DISCBuiltinTopicParticipantPools *p = pair->pools;
        return buffersOutOf({p->parameterPool, p->userDataPool, p->propertyListPool,
                             p->participantNamePool, p->transportInfoListPool,
                             p->identityTokenPool, p->permissionsTokenPool});
    }
};

/* A full announcement whose variable members are the test's own. */
struct FullSample {
    // head points to body, and body points to the vector and arrays below, so an object must stay
    // where it was built: a copy would still point into the first one.
    DISCBuiltinTopicParticipantData head = {};
    DISCBuiltinTopicParticipantParameter body = {};
    std::vector<uint8_t> userData;
    PRESProperty properties[1];
    char propertyName[4] = "p.a";
    char propertyValue[2] = "v";
    PRESTransportInfo transports[2] = {{1, 65000}, {2, 9216}};
    char name[5] = "part";
    char role[5] = "role";
    char identityClass[3] = "ID";
    char permissionsClass[3] = "PM";

    explicit FullSample(size_t userDataLength = 3) : userData(userDataLength, 0xAB)
    {
        head.parameter = &body;
        // The defaults are written through head.parameter, so the link above comes first, and the
        // test's values come after, or the defaults would replace them.
        DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(&head);
        head.guid = {0x01020304, 0x05060708, 0x090A0B0C, 0x000001C1};
        body.builtinEndpointMask = 0x00000C3F;
        // The reader takes vendor-specific ids, such as the domain id, only after our own vendor
        // id; with another value here the round trip would lose them.
        body.vendorId = MIG_RTPS_VENDOR_ID;
        body.ProductVersion = {6, 1, '2', 3};
        body.PropertyQosPolicy.maximum = 1;
        body.PropertyQosPolicy.length = 1;
        properties[0] = {propertyName, propertyValue, 1};
        body.PropertyQosPolicy.entries = properties;
        PRESLocatorQosPolicy *lists[] = {&body.defaultUnicastLocator, &body.defaultMulticastLocator,
                                         &body.metatrafficUnicastLocator,
                                         &body.metatrafficMulticastLocator};
        // Each list gets its own address and ports, so two lists exchanged by mistake differ: list
        // 0 has last address octet 1 and ports 7400 and 7401, list 3 has last octet 4 and ports
        // 7430 and 7431.
        for (int l = 0; l < 4; ++l) {
            lists[l]->count = 2;
            for (int i = 0; i < 2; ++i) {
                JIXNetioLocator *loc = &lists[l]->locators[i];
                loc->kind = 1;
                std::memset(loc->address, 0, 16);
                loc->address[12] = 127;
                loc->address[15] = static_cast<uint8_t>(1 + l);
                loc->port = 7400 + 10 * l + i;
            }
        }
        body.managerKey.count = 1;
        body.managerKey.keys[0] = 0x11223344;
        body.leaseDuration = {100, 0x80000000u};
        body.userDataQosPolicy = {static_cast<uint32_t>(userData.size()),
                                  static_cast<uint32_t>(userData.size()), userData.data()};
        body.pluginPromiscuityKind = 2;
        body.ParticipantName = {name, role};
        body.reservedVendorValue = 0x55;
        body.domainId = 7;
        body.TransportInfoSeq = {2, 2, transports};
        body.reachabilityLeaseDuration = {30, 0};
        body.vendorBuiltinEndpointMask = 0x3;
        // Only the class id is set; the rest of the token keeps its defaults and is written as two
        // zero words.
        body.identityToken.class_id = identityClass;
        body.permissionsToken.class_id = permissionsClass;
        body.serviceQosPolicy.kind = 4;
    }
};

Bytes guidValue()
{
    Bytes b;
    // Takes no byte order: the GUID's octets are the same in lists of both orders.
    b.guid(0x01020304, 0x05060708, 0x090A0B0C, 0x000001C1);
    return b;
}

/* The common head of both golden lists: GUID to product version. */
void expectedHead(Bytes &b, int le, uint32_t mask, uint16_t vendor, const uint8_t product[4])
{
    pid(b, 0x0050, guidValue());
    pid(b, 0x0058, word(le, mask));
    pid(b, 0x0015, Bytes(le).u8(2).u8(1));
    // The version and vendor octets are written one by one and stay the same in both orders, while
    // the mask above is a word and follows le.
    pid(b, 0x0016, Bytes(le).u8(vendor >> 8).u8(vendor & 0xFF));
    pid(b, 0x8000, Bytes(le).u8(product[0]).u8(product[1]).u8(product[2]).u8(product[3]));
}

Bytes expectedFull(int le, size_t userDataLength = 3)
{
    Bytes b = header(le);
    const uint8_t product[4] = {6, 1, '2', 3};
    expectedHead(b, le, 0x00000C3F, MIG_RTPS_VENDOR_ID, product);
    pid(b, 0x0059, Bytes(le).u32(1).append(cdrString(le, "p.a")).append(cdrString(le, "v")));
    // Same order as the array of lists in FullSample, so index l gives the same list, address and
    // ports on both sides. Each locator is a parameter of its own; the id is simply repeated.
    const uint16_t ids[4] = {0x0031, 0x0048, 0x0032, 0x0033};
    for (int l = 0; l < 4; ++l) {
        for (int i = 0; i < 2; ++i) {
            pid(b, ids[l], locator(le, static_cast<uint8_t>(1 + l), 7400 + 10 * l + i));
        }
    }
    pid(b, 0x0012, word(le, 0x11223344));
    pid(b, 0x0002, Bytes(le).u32(100).u32(0x80000000u));
    Bytes userData(le);
    userData.u32(static_cast<uint32_t>(userDataLength));
    userData.v.insert(userData.v.end(), userDataLength, 0xAB);
    padTo(userData, 4);
    // The value is 4 octets of length plus the data, rounded up to 4, and a 16-bit length must
    // hold it. For 65528 octets (65528 + 7) & ~3 is 65532, which fits; for 65529 it is 65536, so
    // the 0x3F01 header takes over.
    if (((userDataLength + 7) & ~size_t(3)) >= 0x10000) {
        // The short length 8 covers the long id and long length alone; the value follows behind
        // those 8 octets.
        b.u16(0x3F01).u16(8).u32(0x002C).u32(static_cast<uint32_t>(userData.size()));
        b.append(userData);
    } else {
        pid(b, 0x002C, userData);
    }
    pid(b, 0x8001, word(le, 2));
    pid(b, 0x0062, cdrString(le, "part"));
    pid(b, 0x800A, cdrString(le, "role"));
    pid(b, 0x800E, word(le, 0x55));
    pid(b, 0x800F, word(le, 7));
    pid(b, 0x8010, Bytes(le).u32(2).u32(1).u32(65000).u32(2).u32(9216));
    pid(b, 0x8016, Bytes(le).u32(30).u32(0));
    pid(b, 0x8017, word(le, 3));
    // The class id string takes 4 + 3 = 7 octets, so one zero octet aligns the two zero words
    // behind it.
    pid(b, 0x1001, Bytes(le).append(cdrString(le, "ID")).u8(0).u32(0).u32(0));
    pid(b, 0x1002, Bytes(le).append(cdrString(le, "PM")).u8(0).u32(0).u32(0));
    pid(b, 0x8003, word(le, 4));
    b.u16(1).u16(0);
    return b;
}

// Even a sample with nothing but a GUID writes these parameters, at their defaults. Locators,
// properties, names, tokens, user data, transport info, manager keys and the promiscuity kind are
// left out. A changed default in setDefaultParameterValues shows up here: the domain id -1 is
// 0xFFFFFFFF and the reachability lease is 60 seconds.
Bytes expectedMinimal(int le)
{
    Bytes b = header(le);
    const uint8_t product[4] = {0, 0, '0', 0};
    expectedHead(b, le, 0, 0, product);
    pid(b, 0x0002, Bytes(le).u32(0x7FFFFFFF).u32(0xFFFFFFFFu));
    pid(b, 0x800E, word(le, 0));
    pid(b, 0x800F, word(le, 0xFFFFFFFFu));
    pid(b, 0x8016, Bytes(le).u32(60).u32(0));
    pid(b, 0x8017, word(le, 0));
    pid(b, 0x8003, word(le, 0));
    b.u16(1).u16(0);
    return b;
}

std::vector<uint8_t> serialize(Endpoint &e, const DISCBuiltinTopicParticipantData *sample,
                               int le, int alignment = 0, int size = 140000)
{
    TestStream t(size, le, alignment);
    EXPECT_EQ(e.plugin->serializeFnc(e.pair, sample, &t.s, 1, 0, 1, nullptr), 1);
    std::vector<uint8_t> out = t.written();
    // The stream began alignment octets into the buffer; those are not part of the list, so they
    // go and the result can be compared or measured directly.
    out.erase(out.begin(), out.begin() + alignment);
    return out;
}

TEST(DiscBuiltinTopicParticipantDataPlugin, RecordSlots)
{
    PRESTypePlugin **slot = DISCBuiltinTopicParticipantDataPlugin_assert();
    ASSERT_NE(slot, nullptr);
    // A second assert returns the slot of the first, so endpoints share one record.
    EXPECT_EQ(DISCBuiltinTopicParticipantDataPlugin_assert(), slot);
    const PRESTypePlugin *p = *slot;
    EXPECT_EQ(p->kindAndVersion.kind, 0x561234u);
    EXPECT_STREQ(p->endpointTypeName, "DISCBuiltinTopicParticipant");
    EXPECT_EQ(p->getKeyKindFnc(), 1);
    EXPECT_EQ(p->getSerializedSampleMinSizeFnc, nullptr);
    EXPECT_EQ(p->getSerializedSampleSizeFnc, nullptr);
    EXPECT_EQ(p->getKeyFnc, nullptr);
    EXPECT_EQ(p->typeCode, nullptr);
    EXPECT_EQ(p->getSerializedKeyMaxSizeFnc(nullptr, 1, 0, 0), 28u);
}

TEST(DiscBuiltinTopicParticipantDataPlugin, GoldenFullAndMinimalBothOrders)
{
    Endpoint e;
    for (int le = 0; le <= 1; ++le) {
        FullSample full;
        EXPECT_EQ(serialize(e, &full.head, le), expectedFull(le).v) << "full, le " << le;
        DISCBuiltinTopicParticipantData head = {};
        // body holds no defined values until setDefaultParameterValues has run, so that call must
        // set each field the serializer reads. The GUID is set separately, after it.
        DISCBuiltinTopicParticipantParameter body;
        head.parameter = &body;
        DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(&head);
        head.guid = full.head.guid;
        EXPECT_EQ(serialize(e, &head, le), expectedMinimal(le).v) << "minimal, le " << le;
        /* Every length a multiple of 4. */
        EXPECT_EQ(expectedFull(le).size() % 4, 0u);
    }
}

TEST(DiscBuiltinTopicParticipantDataPlugin, UserDataExtendedHeaderThreshold)
{
    Endpoint e;
    // The last length that fits the short header and the first that needs the extended one. Both
    // are read back too, so writer and reader have to agree on where the border lies.
    for (size_t length : {size_t(65528), size_t(65529)}) {
        FullSample full(length);
        for (int le = 0; le <= 1; ++le) {
            const std::vector<uint8_t> written = serialize(e, &full.head, le);
            EXPECT_EQ(written, expectedFull(le, length).v) << length << " le " << le;
            void *handle = nullptr;
            DISCBuiltinTopicParticipantData *s = e.get(&handle);
            ASSERT_NE(s, nullptr);
            // Built empty and then given the written octets. The attach must follow the assign,
            // which may move the buffer's storage and leave the stream with old pointers.
            TestStream r(Bytes(le), le);
            r.buffer.assign(written.begin(), written.end());
            JIXCdrStream_attachBuffer(&r.s, r.buffer.data(), static_cast<int>(r.buffer.size()));
            void *ref = s;
            ASSERT_EQ(e.plugin->deserializeFnc(e.pair, &ref, nullptr, &r.s, 1, 1, nullptr), 1);
            EXPECT_EQ(s->parameter->userDataQosPolicy.length, length);
            // Gives back the variable buffers the read took from the pools along with the sample;
            // the count after the loops shows that none is left out.
            e.plugin->returnSampleFnc(e.pair, s, handle);
        }
    }
    EXPECT_EQ(e.buffersOut(), 0);
}

TEST(DiscBuiltinTopicParticipantDataPlugin, RoundTripThroughPooledSamples)
{
    Endpoint e;
    for (int le = 0; le <= 1; ++le) {
        for (int minimal = 0; minimal <= 1; ++minimal) {
            const Bytes golden = minimal ? expectedMinimal(le) : expectedFull(le);
            void *handle = nullptr;
            DISCBuiltinTopicParticipantData *s = e.get(&handle);
            ASSERT_NE(s, nullptr);
            TestStream r(golden, !le);
            void *ref = s;
            ASSERT_EQ(e.plugin->deserializeFnc(e.pair, &ref, nullptr, &r.s, 1, 1, nullptr), 1);
            const DISCBuiltinTopicParticipantParameter *b = s->parameter;
            EXPECT_EQ(s->guid.objectId, 0x000001C1u);
            if (!minimal) {
                EXPECT_EQ(b->vendorId, MIG_RTPS_VENDOR_ID);
                EXPECT_EQ(b->domainId, 7);
                EXPECT_EQ(b->defaultMulticastLocator.count, 2);
                // The last list is index 3, so its second locator has port 7400 + 30 + 1 = 7431.
                EXPECT_EQ(b->metatrafficMulticastLocator.locators[1].port, 7431u);
                EXPECT_EQ(b->managerKey.count, 1);
                EXPECT_EQ(b->userDataQosPolicy.length, 3u);
                EXPECT_STREQ(b->ParticipantName.name, "part");
                EXPECT_STREQ(b->ParticipantName.roleName, "role");
                EXPECT_EQ(b->TransportInfoSeq.length, 2u);
                EXPECT_STREQ(b->identityToken.class_id, "ID");
                EXPECT_STREQ(b->permissionsToken.class_id, "PM");
                EXPECT_EQ(b->PropertyQosPolicy.length, 1u);
                EXPECT_EQ(b->serviceQosPolicy.kind, 4);
            } else {
                EXPECT_EQ(b->vendorId, 0);
                // The minimal list carries vendor id 0, which is not ours, so its domain id is
                // skipped; the default -1 stands, which is also the value it carried.
                EXPECT_EQ(b->domainId, -1);
            }
            if (!minimal) {
                /* Equal to what was written, field for field. */
                FullSample written;
                // Compare leaves out manager keys, tokens and the reserved vendor value, so the
                // rewrite below is needed to prove those came through too.
                EXPECT_EQ(DISCBuiltinTopicParticipantDataPluginSupport_compare(s, &written.head), 0);
            }
            /* The same bytes again, in the order read. */
            EXPECT_EQ(serialize(e, s, le), golden.v) << "le " << le << " minimal " << minimal;
            e.plugin->returnSampleFnc(e.pair, s, handle);
        }
    }
    EXPECT_EQ(e.buffersOut(), 0);
}

TEST(DiscBuiltinTopicParticipantDataPlugin, MaxSizeBoundsEveryAlignment)
{
    // The limit equals the user data written, so the bound is tested with no slack from an unused
    // part of the buffer and with the extended header in play.
    Endpoint e(65529);
    FullSample full(65529);
    for (int le = 0; le <= 1; ++le) {
        for (uint32_t a = 0; a < 4; ++a) {
            // The size counts from the list's own start, without the a octets before it, but with
            // any padding the offset causes. The bound is asked for the same offset.
            const size_t written = serialize(e, &full.head, le, static_cast<int>(a)).size();
            EXPECT_LE(written, e.plugin->getSerializedSampleMaxSizeFnc(e.pair, 1, 0, a))
                << "alignment " << a;
        }
    }
}

/* The ends of the parameters of a list that starts at offset start of
 * buffer, the sentinel's last. */
std::vector<size_t> parameterEnds(const std::vector<uint8_t> &buffer, size_t start, int le)
{
    auto u16 = [&](size_t at) {
        return le ? static_cast<size_t>(buffer[at] | buffer[at + 1] << 8)
                  : static_cast<size_t>(buffer[at] << 8 | buffer[at + 1]);
    };
    std::vector<size_t> ends;
    size_t at = start;
    while (at + 4 <= buffer.size()) {
        const size_t id = u16(at);
        size_t end = at + 4 + u16(at + 2);
        // An extended header is 12 octets: id, short length, long id, long length. The long length
        // is put together from two halves, the low half first in little-endian (offset 8) and the
        // high half first in big-endian. A plain parameter ends 4 octets plus its length after its
        // start.
        if (id == 0x3F01) end = at + 12 + (le ? u16(at + 8) | u16(at + 10) << 16
                                              : u16(at + 8) << 16 | u16(at + 10));
        ends.push_back(end);
        // The sentinel is the only regular way out; its end is the end of the list. Running off
        // the buffer without one is a test failure.
        if (id == 1) return ends;
        at = end;
    }
    ADD_FAILURE() << "no sentinel";
    return ends;
}

TEST(DiscBuiltinTopicParticipantDataPlugin, BufferEndingInsideTheListKeepsTheParametersBeforeIt)
{
    /* A buffer that ends anywhere in the list fails the write and leaves
     * the octets and position of the parameters that fit, up to the start
     * of the first one that does not: in both orders, for a list with
     * every stretch and a minimal one, from a 4-aligned list start (after
     * the encapsulation header, or without it) and from one 2 octets off. */
    Endpoint e;
    FullSample full;
    DISCBuiltinTopicParticipantData minimal = {};
    DISCBuiltinTopicParticipantParameter minimalBody;
    minimal.parameter = &minimalBody;
    DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(&minimal);
    minimal.guid = full.head.guid;
    // One key would not show what happens inside a run of equal ids, so two more are added: a cut
    // between them must keep the ones before it.
    full.body.managerKey.count = 3;
    full.body.managerKey.keys[1] = 0x55667788;
    full.body.managerKey.keys[2] = 0x99AABBCC;
    struct Start {
        int encapsulation;
        int alignment;
    };
    const Start starts[] = {{1, 0}, {1, 2}, {0, 0}, {0, 2}};
    const DISCBuiltinTopicParticipantData *samples[] = {&full.head, &minimal};
    for (const DISCBuiltinTopicParticipantData *sample : samples) {
        for (int le = 0; le <= 1; ++le) {
            for (const Start &start : starts) {
                const int a = start.alignment;
                // Writes into a buffer of size octets, a of them before the stream's start, and
                // returns all octets up to where the stream stopped. On a failed write that is the
                // part kept.
                auto write = [&](int size, int expected) {
                    TestStream t(size, le, a);
                    EXPECT_EQ(e.plugin->serializeFnc(e.pair, sample, &t.s, start.encapsulation, 0,
                                                     1, nullptr),
                              expected)
                        << "size " << size;
                    return std::vector<uint8_t>(t.buffer.begin(), t.buffer.begin() + t.offset());
                };
                const std::vector<uint8_t> whole = write(4096, 1);
                // With the header and alignment 2 the list starts at offset 6, without it at 2;
                // parameterEnds must be given that place, as the octets before it are no
                // parameters.
                const size_t listStart = a + (start.encapsulation ? 4 : 0);
                const std::vector<size_t> ends = parameterEnds(whole, listStart, le);
                ASSERT_EQ(ends.back(), whole.size());
                // Starts where the header has just fitted, so each failure falls into the list
                // itself, and stops one octet short of the whole.
                for (size_t length = listStart; length < whole.size(); ++length) {
                    const std::vector<uint8_t> kept = write(static_cast<int>(length), 0);
                    size_t fits = listStart;
                    for (size_t end : ends) {
                        // The ends rise, so the last one not above length is the end of the last
                        // whole parameter. If none fits, fits stays at listStart and nothing of
                        // the list is kept.
                        if (end <= length) fits = end;
                    }
                    ASSERT_EQ(kept.size(), fits) << "le " << le << " encapsulation "
                                                 << start.encapsulation << " alignment " << a
                                                 << " length " << length;
                    // Compared from a on, because the octets before that are not part of what the
                    // serializer writes.
                    EXPECT_TRUE(std::equal(kept.begin() + a, kept.end(), whole.begin() + a))
                        << "le " << le << " encapsulation " << start.encapsulation
                        << " alignment " << a << " length " << length;
                }
                if (start.encapsulation && a == 0) {
                    /* The keys are one run: all of them are in the list. */
                    const std::vector<uint32_t> ids = idsOf(whole, le);
                    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x0012u),
                              sample == &full.head ? 3 : 0);
                }
            }
        }
    }
}

TEST(DiscBuiltinTopicParticipantDataPlugin, NoPoolsAtZeroSamples)
{
    // With zero samples the attach succeeds but makes no pools, so each get must fail instead of
    // reaching into them.
    Endpoint e(128, 0);
    ASSERT_NE(e.pair, nullptr);
    EXPECT_EQ(e.pair->pools, nullptr);
    // Set to a non-null value, its own address, so the check below shows that a failed get clears
    // the handle.
    void *handle = &handle;
    EXPECT_EQ(e.get(&handle), nullptr);
    EXPECT_EQ(handle, nullptr);
}

TEST(DiscBuiltinTopicParticipantDataPlugin, PoolExhaustionFailsCleanly)
{
    Endpoint e(128, 2);
    void *h[3] = {};
    DISCBuiltinTopicParticipantData *s0 = e.get(&h[0]);
    DISCBuiltinTopicParticipantData *s1 = e.get(&h[1]);
    ASSERT_NE(s0, nullptr);
    ASSERT_NE(s1, nullptr);
    // The third get fails with both samples out. The final count also proves that this failed
    // attempt gave back anything it had taken from the other pools before it gave up.
    EXPECT_EQ(e.get(&h[2]), nullptr);
    e.plugin->returnSampleFnc(e.pair, s0, h[0]);
    e.plugin->returnSampleFnc(e.pair, s1, h[1]);
    EXPECT_EQ(e.buffersOut(), 0);
}

TEST(DiscBuiltinTopicParticipantDataPlugin, WriterEndpointAttaches)
{
    Endpoint e(128, 4, 4, PRES_TYPEPLUGIN_ENDPOINT_KIND_WRITER);
    EXPECT_NE(e.pair, nullptr);
}

/* A foreign list: the header, then the given parameters and the sentinel. */
TEST(DiscBuiltinTopicParticipantDataPlugin, ForeignLists)
{
    const int le = 1;
    // These octets have to match MIG_RTPS_VENDOR_ID: the cases with vendor-specific ids after own
    // expect those to be read.
    const Bytes own = Bytes(le).u8(0x01).u8(0x77);
    const Bytes other = Bytes(le).u8(0x01).u8(0x10);
    const Bytes domain = word(le, 9);
    std::vector<std::pair<uint16_t, Bytes>> seventeen;
    // Ports 7400 to 7416, one more locator than a list holds; the last one kept must be 7415, at
    // index 15, so the surplus is dropped and does not push out an earlier one.
    for (int i = 0; i < 17; ++i) seventeen.push_back({0x0031, locator(le, 1, 7400 + i)});
    struct Case {
        const char *name;
        Bytes list;
        int ok;
        /* Checked when ok: */
        std::function<void(const DISCBuiltinTopicParticipantData *)> check;
    };
    // In the case of a value read short, 0x0058 declares 8 octets and the reader needs 4; the next
    // parameter starts after all 8, or 0xDEAD would be taken for a header. The case of a value
    // longer than its declared length is the opposite: 4 octets are needed and 2 declared, so the
    // read fails.
    const std::vector<Case> cases = {
        {"plain CDR BE refused", foreign(0, {{0x0050, guidValue()}}, 0), 0, nullptr},
        {"plain CDR LE refused", foreign(le, {{0x0050, guidValue()}}, 1), 0, nullptr},
        {"GUID with must-understand", foreign(le, {{0x4050, guidValue()}}), 1,
         [](const DISCBuiltinTopicParticipantData *s) { EXPECT_EQ(s->guid.hostId, 0x01020304u); }},
        {"unknown must-understand fails", foreign(le, {{0x4FFF, word(le, 1)}}), 0, nullptr},
        {"unknown without the bit ignored", foreign(le, {{0x0FFF, word(le, 1)}}), 1, nullptr},
        {"value read short, next at start + length",
         foreign(le, {{0x0058, Bytes(le).u32(5).u32(0xDEAD)}, {0x0016, own}, {0x800F, domain}}), 1,
         [](const DISCBuiltinTopicParticipantData *s) {
             EXPECT_EQ(s->parameter->builtinEndpointMask, 5u);
             EXPECT_EQ(s->parameter->domainId, 9);
         }},
        {"value longer than its declared length fails",
         Bytes(le).u8(0).u8(3).u8(0).u8(0).u16(0x0058).u16(2).u16(5).u16(1).u16(0), 0, nullptr},
        {"17 locators keep 16", foreign(le, seventeen), 1,
         [](const DISCBuiltinTopicParticipantData *s) {
             EXPECT_EQ(s->parameter->defaultUnicastLocator.count, 16);
             EXPECT_EQ(s->parameter->defaultUnicastLocator.locators[15].port, 7415u);
         }},
        {"0x000C 0.0.0.0 adds nothing; 0x000D sets the port of both",
         foreign(le, {{0x000C, Bytes(le).be32(0)},
                      {0x000C, word(le, 0x7F000001)},
                      {0x000C, word(le, 0x7F000002)},
                      {0x000D, word(le, 7410)}}),
         1,
         [](const DISCBuiltinTopicParticipantData *s) {
             const PRESLocatorQosPolicy &m = s->parameter->metatrafficUnicastLocator;
             EXPECT_EQ(m.count, 2);
             EXPECT_EQ(m.locators[0].kind, 1);
             EXPECT_EQ(m.locators[0].port, 7410u);
             EXPECT_EQ(m.locators[1].port, 7410u);
             /* The metatraffic list, not the default one. */
             EXPECT_EQ(s->parameter->defaultUnicastLocator.count, 0);
         }},
        {"a fifth manager key fails",
         foreign(le, {{0x0012, word(le, 1)},
                      {0x0012, word(le, 2)},
                      {0x0012, word(le, 3)},
                      {0x0012, word(le, 4)},
                      {0x0012, word(le, 5)}}),
         0, nullptr},
        {"no vendor id: vendor ids skipped",
         foreign(le, {{0x800F, domain}, {0x8016, Bytes(le).u32(5).u32(0)}}), 1,
         [](const DISCBuiltinTopicParticipantData *s) {
             EXPECT_EQ(s->parameter->domainId, -1);
             EXPECT_EQ(s->parameter->reachabilityLeaseDuration.sec, 60);
         }},
        {"vendor ids before the own vendor id skipped",
         foreign(le, {{0x800F, domain}, {0x0016, own}, {0x8017, word(le, 3)}}), 1,
         [](const DISCBuiltinTopicParticipantData *s) {
             EXPECT_EQ(s->parameter->domainId, -1);
             EXPECT_EQ(s->parameter->vendorBuiltinEndpointMask, 3u);
         }},
        {"another vendor's ids skipped", foreign(le, {{0x0016, other}, {0x800F, domain}}), 1,
         [](const DISCBuiltinTopicParticipantData *s) { EXPECT_EQ(s->parameter->domainId, -1); }},
        {"PID_PAD, 0x000F, 0x0073, 0x0075 ignored",
         foreign(le, {{0x0000, word(le, 0)},
                      {0x000F, word(le, 0)},
                      {0x0073, word(le, 0)},
                      {0x0075, word(le, 0)},
                      {0x0058, word(le, 6)}}),
         1,
         [](const DISCBuiltinTopicParticipantData *s) {
             EXPECT_EQ(s->parameter->builtinEndpointMask, 6u);
         }},
        {"a length past the end fails", Bytes(le).u8(0).u8(3).u8(0).u8(0).u16(0x0058).u16(64), 0,
         nullptr},
        {"a user data longer than the pool's buffers fails",
         foreign(le, {{0x002C, Bytes(le).u32(200000).zeros(8)}}), 0, nullptr},
        {"duplicated names keep one buffer",
         foreign(le, {{0x0062, cdrString(le, "a")}, {0x0062, cdrString(le, "b")}}), 1,
         [](const DISCBuiltinTopicParticipantData *s) {
             EXPECT_STREQ(s->parameter->ParticipantName.name, "b");
         }},
    };
    // One endpoint serves all cases, so a buffer lost or a value left in a pooled sample by one
    // case can disturb the next and be seen.
    Endpoint e;
    for (const Case &c : cases) {
        void *handle = nullptr;
        DISCBuiltinTopicParticipantData *s = e.get(&handle);
        ASSERT_NE(s, nullptr);
        TestStream r(c.list, le);
        void *ref = s;
        EXPECT_EQ(e.plugin->deserializeFnc(e.pair, &ref, nullptr, &r.s, 1, 1, nullptr), c.ok)
            << c.name;
        // A null check means that the result alone is tested. A refused list can leave the sample
        // partly filled, so its fields are not looked at.
        if (c.ok && c.check) c.check(s);
        // Also done after a refused list: buffers taken before the failure may still be held by
        // the sample, and returning it must release them.
        e.plugin->returnSampleFnc(e.pair, s, handle);
        EXPECT_EQ(e.buffersOut(), 0) << c.name;
    }
}

/* The simple values the list reader takes through its value view read as
 * the stream readers do (the per-parameter callback on the function-pointer
 * walk): the same result and the same record, a value cut short and its
 * partial read included (a locator's slot is counted even then), at every
 * declared length, from every lead-in, in both byte orders; a whole value
 * changes the record from its defaults. */
TEST(DiscBuiltinTopicParticipantDataPlugin, SimpleValuesReadAsTheStreamReaders)
{
    Endpoint e;
    const std::vector<uint8_t> word = wordOctets();
    const std::vector<SimpleValue> values = {
        {"lease duration", MIG_RTPS_PID_LEASE_DURATION, timeOctets()},
        {"metatraffic unicast port", MIG_RTPS_PID_METATRAFFIC_UNICAST_PORT, word},
        {"default unicast port", MIG_RTPS_PID_DEFAULT_UNICAST_PORT, word},
        {"manager key", MIG_RTPS_PID_MANAGER_KEY, word},
        {"protocol version", MIG_RTPS_PID_PROTOCOL_VERSION, {0x02, 0x05}},
        {"vendor id", MIG_RTPS_PID_VENDORID, {0x01, 0x02}},
        {"default unicast locator", MIG_RTPS_PID_DEFAULT_UNICAST_LOCATOR, locatorOctets()},
        {"metatraffic unicast locator", MIG_RTPS_PID_METATRAFFIC_UNICAST_LOCATOR, locatorOctets()},
        {"metatraffic multicast locator", MIG_RTPS_PID_METATRAFFIC_MULTICAST_LOCATOR,
         locatorOctets()},
        {"default multicast locator", MIG_RTPS_PID_DEFAULT_MULTICAST_LOCATOR, locatorOctets()},
        {"GUID", MIG_RTPS_PID_PARTICIPANT_GUID, sixteenOctets()},
        {"builtin endpoints", MIG_RTPS_PID_BUILTIN_ENDPOINT_SET, word},
        {"product version", MIG_RTPS_PID_PRODUCT_VERSION, {0x05, 0x81, 'c', 0x03}},
        {"plugin promiscuity", MIG_RTPS_PID_PLUGIN_PROMISCUITY_KIND, word},
        {"service kind", MIG_RTPS_PID_SERVICE_KIND, word},
        {"reserved vendor value", MIG_RTPS_PID_RESERVED_VENDOR_VALUE, word},
        {"domain id", MIG_RTPS_PID_DOMAIN_ID, word},
        {"reachability lease", MIG_RTPS_PID_REACHABILITY_LEASE_DURATION, timeOctets()},
        {"vendor builtin endpoints", MIG_RTPS_PID_VENDOR_BUILTIN_ENDPOINT_SET, word},
    };
    expectSimpleValuesReadAsTheStreamReaders<DISCBuiltinTopicParticipantData>(
        e.plugin, e.pair, values,
        [](DISCBuiltinTopicParticipantData *s) {
            // Puts the record back to its defaults, so a field left by an earlier value cannot
            // pass for one just read.
            DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(s);
        },
        DISCBuiltinTopicParticipantDataPlugin_deserializeParameterValue,
        [](const DISCBuiltinTopicParticipantData *head) {
            // The record is taken as raw octets, body first and GUID after it, so a field added to
            // the body is covered without a change here. Pointers and padding are part of it, but
            // what the pointers lead to is not.
            std::vector<uint8_t> o(sizeof *head->parameter + sizeof head->guid);
            std::memcpy(o.data(), head->parameter, sizeof *head->parameter);
            std::memcpy(o.data() + sizeof *head->parameter, &head->guid, sizeof head->guid);
            return o;
        });
    EXPECT_EQ(e.buffersOut(), 0);
}

TEST(DiscBuiltinTopicParticipantDataPlugin, TransportInfoAtLimitZeroSkipped)
{
    // With a transport info limit of 0, one entry is already too many. The read still succeeds and
    // leaves the sequence empty, whereas user data above its limit makes the read fail.
    Endpoint e(128, 4, 0);
    const int le = 0;
    /* Another vendor's list: skipped by the limit all the same. */
    const Bytes list = foreign(le, {{0x8010, Bytes(le).u32(1).u32(1).u32(9000)}});
    void *handle = nullptr;
    DISCBuiltinTopicParticipantData *s = e.get(&handle);
    ASSERT_NE(s, nullptr);
    TestStream r(list, le);
    void *ref = s;
    EXPECT_EQ(e.plugin->deserializeFnc(e.pair, &ref, nullptr, &r.s, 1, 1, nullptr), 1);
    EXPECT_EQ(s->parameter->TransportInfoSeq.length, 0u);
    e.plugin->returnSampleFnc(e.pair, s, handle);
}

TEST(DiscBuiltinTopicParticipantDataPlugin, PoolParametersWithoutPoolsFail)
{
    const int le = 1;
    const Bytes list = foreign(le, {{0x002C, Bytes(le).u32(1).u8(1)}});
    DISCBuiltinTopicParticipantData head = {};
    DISCBuiltinTopicParticipantParameter body;
    head.parameter = &body;
    TestStream r(list, le);
    void *ref = &head;
    // Null endpoint data means no pools. The user data needs a buffer from one, so the read has to
    // fail rather than drop the value or write through a null pointer.
    EXPECT_EQ(DISCBuiltinTopicParticipantDataPlugin_deserialize(nullptr, &ref, nullptr, &r.s, 1, 1,
                                                                nullptr),
              0);
}

TEST(DiscBuiltinTopicParticipantDataPlugin, KeyOfSample)
{
    Endpoint e;
    FullSample full;
    MIGRtpsKeyHash hash = {};
    // Two ways to one hash: from the sample's GUID in memory here, and by scanning the serialized
    // list below. They must agree, or an instance would have a different key depending on the form
    // it came in.
    ASSERT_EQ(e.plugin->instanceToKeyHashFnc(e.pair, &hash, &full.head), 1);
    const std::vector<uint8_t> golden = expectedFull(1).v;
    TestStream r(Bytes(1), 1);
    r.buffer.assign(golden.begin(), golden.end());
    JIXCdrStream_attachBuffer(&r.s, r.buffer.data(), static_cast<int>(r.buffer.size()));
    MIGRtpsKeyHash scanned = {};
    ASSERT_EQ(e.plugin->serializedSampleToKeyHashFnc(e.pair, &r.s, &scanned, 1, nullptr), 1);
    EXPECT_EQ(std::memcmp(hash.value, scanned.value, 16), 0);
}

TEST(DiscBuiltinTopicParticipantDataPlugin, CompareEachFieldAlone)
{
    struct Case {
        const char *name;
        std::function<void(DISCBuiltinTopicParticipantParameter *, MIGRtpsGuid *)> raise;
    };
    const std::vector<Case> cases = {
        {"guid", [](DISCBuiltinTopicParticipantParameter *, MIGRtpsGuid *g) { g->objectId++; }},
        {"builtinEndpointMask", [](DISCBuiltinTopicParticipantParameter *b, MIGRtpsGuid *) {
             // 0x00000C3F against 0xFFFFFFFF: a comparison of signed numbers would take the second
             // for -1 and put it first.
             b->builtinEndpointMask = 0xFFFFFFFFu;
         }},
        {"protocolVersion",
         [](DISCBuiltinTopicParticipantParameter *b, MIGRtpsGuid *) { b->protocolVersion++; }},
        {"vendorId", [](DISCBuiltinTopicParticipantParameter *b, MIGRtpsGuid *) { b->vendorId++; }},
        {"defaultUnicastLocator", [](DISCBuiltinTopicParticipantParameter *b, MIGRtpsGuid *) {
             // The second locator differs, so compare has to go beyond the first entry.
             b->defaultUnicastLocator.locators[1].port++;
         }},
        {"metatrafficMulticastLocator",
         [](DISCBuiltinTopicParticipantParameter *b, MIGRtpsGuid *) {
             // The first two locators are equal, so just the count decides.
             b->metatrafficMulticastLocator.count = 3;
         }},
        {"leaseDuration fraction", [](DISCBuiltinTopicParticipantParameter *b, MIGRtpsGuid *) {
             b->leaseDuration.frac = 0xFFFFFFFFu;
         }},
        {"ProductVersion",
         [](DISCBuiltinTopicParticipantParameter *b, MIGRtpsGuid *) { b->ProductVersion.major++; }},
        {"pluginPromiscuityKind", [](DISCBuiltinTopicParticipantParameter *b, MIGRtpsGuid *) {
             b->pluginPromiscuityKind++;
         }},
        {"domainId", [](DISCBuiltinTopicParticipantParameter *b, MIGRtpsGuid *) { b->domainId++; }},
        {"reachabilityLeaseDuration", [](DISCBuiltinTopicParticipantParameter *b, MIGRtpsGuid *) {
             b->reachabilityLeaseDuration.sec++;
         }},
        {"vendorBuiltinEndpointMask", [](DISCBuiltinTopicParticipantParameter *b, MIGRtpsGuid *) {
             b->vendorBuiltinEndpointMask++;
         }},
        {"serviceQosPolicy", [](DISCBuiltinTopicParticipantParameter *b, MIGRtpsGuid *) {
             b->serviceQosPolicy.kind++;
         }},
    };
    for (const Case &c : cases) {
        // New samples for each case, so a raised field does not carry over. Their pointers differ
        // while the contents are equal, so the 0 expected next shows that contents are compared.
        FullSample left;
        FullSample right;
        EXPECT_EQ(DISCBuiltinTopicParticipantDataPluginSupport_compare(&left.head, &right.head), 0);
        c.raise(&right.body, &right.head.guid);
        // The raised sample must sort after the other, and the swapped call must give the opposite
        // sign, as a sort or ordered search needs.
        EXPECT_LT(DISCBuiltinTopicParticipantDataPluginSupport_compare(&left.head, &right.head), 0)
            << c.name;
        EXPECT_GT(DISCBuiltinTopicParticipantDataPluginSupport_compare(&right.head, &left.head), 0)
            << c.name;
    }
    /* Not compared: manager keys, tokens, the reserved vendor value. */
    FullSample left;
    FullSample right;
    right.body.managerKey.count = 0;
    right.body.identityToken.class_id = nullptr;
    right.body.reservedVendorValue = 0;
    EXPECT_EQ(DISCBuiltinTopicParticipantDataPluginSupport_compare(&left.head, &right.head), 0);
}

TEST(DiscBuiltinTopicParticipantDataPlugin, BufferConversions)
{
    FullSample full;
    for (int le = 0; le <= 1; ++le) {
        std::vector<char> buffer(4096);
        // length goes in as the buffer's capacity and comes out as the octets written, so it has
        // to be set again before another call.
        uint32_t length = static_cast<uint32_t>(buffer.size());
        ASSERT_EQ(DISCBuiltinTopicParticipantDataPlugin_serializeToCdrBuffer(
                      buffer.data(), &length, &full.head.guid, &full.body, le),
                  1);
        /* The encapsulated list without its 4-octet header. */
        const std::vector<uint8_t> golden = expectedFull(le).v;
        ASSERT_EQ(length + 4, golden.size());
        EXPECT_EQ(std::memcmp(buffer.data(), golden.data() + 4, length), 0);
        // One octet less than needed: the final 4-octet sentinel no longer fits, so the whole call
        // must fail.
        uint32_t tooShort = length - 1;
        EXPECT_EQ(DISCBuiltinTopicParticipantDataPlugin_serializeToCdrBuffer(
                      buffer.data(), &tooShort, &full.head.guid, &full.body, le),
                  0);
    }
    /* Reading without pools: a list with user data fails, one without is
     * read. */
    std::vector<char> buffer(4096);
    uint32_t length = static_cast<uint32_t>(buffer.size());
    ASSERT_EQ(DISCBuiltinTopicParticipantDataPlugin_serializeToCdrBuffer(
                  buffer.data(), &length, &full.head.guid, &full.body, 0),
              1);
    // Read with no endpoint at all: the caller supplies head and body, linked beforehand, and
    // there is nowhere to take a buffer for user data.
    DISCBuiltinTopicParticipantData head = {};
    DISCBuiltinTopicParticipantParameter body;
    head.parameter = &body;
    EXPECT_EQ(DISCBuiltinTopicParticipantDataPlugin_deserializeFromCdrBufferBigEndian(
                  &head, buffer.data(), length),
              0);
    const std::vector<uint8_t> minimal = expectedMinimal(0).v;
    // This reader expects the list without the 4-octet header, so the golden list is passed from
    // octet 4 on; the order is fixed by the function.
    EXPECT_EQ(DISCBuiltinTopicParticipantDataPlugin_deserializeFromCdrBufferBigEndian(
                  &head, reinterpret_cast<const char *>(minimal.data()) + 4,
                  static_cast<uint32_t>(minimal.size() - 4)),
              1);
    EXPECT_EQ(head.guid.objectId, 0x000001C1u);
    // body was not initialised by the test, so the -1 must come from the reading function.
    EXPECT_EQ(body.domainId, -1);
}

/* A copy destination with its own buffers, the size of the source's. */
struct CopyTarget {
    // Like FullSample it points into itself and must not be copied.
    DISCBuiltinTopicParticipantData head = {};
    DISCBuiltinTopicParticipantParameter body;
    std::vector<uint8_t> userData = std::vector<uint8_t>(16);
    // One block holds both parts: 4 property entries first, then 64 octets for their strings,
    // where stringSpace points. stringCapacity must match those 64 octets, or a copy could write
    // past the block.
    std::vector<char> properties = std::vector<char>(4 * sizeof(PRESProperty) + 64);
    PRESTransportInfo transports[4] = {};
    char name[256] = {};
    char role[256] = {};
    CopyTarget()
    {
        head.parameter = &body;
        // The defaults come first; the capacities and pointers set below could be replaced by them
        // otherwise.
        DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(&head);
        body.userDataQosPolicy = {16, 0, userData.data()};
        body.PropertyQosPolicy.maximum = 4;
        body.PropertyQosPolicy.entries = reinterpret_cast<PRESProperty *>(properties.data());
        body.PropertyQosPolicy.stringCapacity = 64;
        body.PropertyQosPolicy.stringSpace = properties.data() + 4 * sizeof(PRESProperty);
        body.TransportInfoSeq = {4, 0, transports};
        body.ParticipantName = {name, role};
    }
};

TEST(DiscBuiltinTopicParticipantDataPlugin, CopyThroughTheRecordSlot)
{
    PRESTypePlugin *plugin = *DISCBuiltinTopicParticipantDataPlugin_assert();
    FullSample full;
    CopyTarget target;
    PRESTypePlugin **slot = DISCBuiltinTopicParticipantDataPlugin_assert();
    ASSERT_EQ(plugin->copySampleFnc(slot, &target.head, &full.head), 1);
    /* Equal in every compared field; written again, the same list but for
     * what a copy leaves out (tokens, reserved vendor value). */
    EXPECT_EQ(DISCBuiltinTopicParticipantDataPluginSupport_compare(&target.head, &full.head), 0);
    EXPECT_EQ(target.body.managerKey.count, 1);
    EXPECT_EQ(target.body.identityToken.class_id, nullptr);
    EXPECT_EQ(target.body.reservedVendorValue, 0u);

    struct Case {
        const char *name;
        std::function<void(FullSample *, CopyTarget *)> spoil;
    };
    const std::vector<Case> failures = {
        {"locator count above 16",
         [](FullSample *f, CopyTarget *) { f->body.defaultUnicastLocator.count = 17; }},
        {"manager key count above 4",
         [](FullSample *f, CopyTarget *) { f->body.managerKey.count = 5; }},
        {"user data above the destination's capacity",
         [](FullSample *, CopyTarget *t) { t->body.userDataQosPolicy.maximum = 2; }},
        {"user data without a destination buffer",
         [](FullSample *, CopyTarget *t) { t->body.userDataQosPolicy.octets = nullptr; }},
        {"name without destination storage",
         [](FullSample *, CopyTarget *t) { t->body.ParticipantName.name = nullptr; }},
        {"transport info above the destination's maximum",
         [](FullSample *, CopyTarget *t) { t->body.TransportInfoSeq.maximum = 1; }},
    };
    for (const Case &c : failures) {
        FullSample f;
        CopyTarget t;
        c.spoil(&f, &t);
        EXPECT_EQ(plugin->copySampleFnc(slot, &t.head, &f.head), 0) << c.name;
    }
    /* A name of 255 characters fits the 256 octets of a name buffer. */
    FullSample longName;
    // 255 characters and the terminating zero fill the 256 octets exactly, so a limit off by one
    // would fail here.
    std::string text(255, 'n');
    longName.body.ParticipantName.name = &text[0];
    CopyTarget t;
    EXPECT_EQ(plugin->copySampleFnc(slot, &t.head, &longName.head), 1);
    EXPECT_EQ(std::string(t.name), text);
}

TEST(DiscBuiltinTopicParticipantDataPlugin, NoHeapAllocationPerAnnouncementAfterWarmUp)
{
    Endpoint e(128);
    const Bytes golden = expectedFull(1);
    auto readOnce = [&]() {
        void *handle = nullptr;
        DISCBuiltinTopicParticipantData *s = e.get(&handle);
        if (s == nullptr) return 0;
        TestStream r(golden, 1);
        void *ref = s;
        const int ok = e.plugin->deserializeFnc(e.pair, &ref, nullptr, &r.s, 1, 1, nullptr);
        e.plugin->returnSampleFnc(e.pair, s, handle);
        return ok;
    };
    // A first read may still make the pools allocate, so the watch on the heap starts after it.
    ASSERT_EQ(readOnce(), 1);
    /* TestStream itself allocates its buffer; the streams are made first. */
    std::vector<TestStream *> streams;
    for (int i = 0; i < 8; ++i) streams.push_back(new TestStream(golden, 1));
    // Arms the next allocation of this thread to fail. If the failure is still pending after the
    // eight reads, nothing was allocated in between.
    JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(1);
    for (TestStream *r : streams) {
        void *handle = nullptr;
        DISCBuiltinTopicParticipantData *s = e.get(&handle);
        ASSERT_NE(s, nullptr);
        void *ref = s;
        EXPECT_EQ(e.plugin->deserializeFnc(e.pair, &ref, nullptr, &r->s, 1, 1, nullptr), 1);
        e.plugin->returnSampleFnc(e.pair, s, handle);
    }
    const int pending = JIXOsapiHeapTestSupport_failurePending();
    // Disarmed before the expectation, whose message could allocate itself; the pending flag is
    // read first, while it still tells something.
    JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(0);
    EXPECT_EQ(pending, 1) << "an announcement allocated from the heap";
    for (TestStream *r : streams) delete r;
    EXPECT_EQ(e.buffersOut(), 0);
}

TEST(DiscBuiltinTopicParticipantDataPlugin, AttachFailsCleanlyAtEveryAllocation)
{
    /* The limits and participant of an attached endpoint, attached again
     * with the nth allocation failing. */
    Endpoint e(128, 2);
    // The participant data and info belong to e, which has to stay attached while they are used
    // for the extra attachments.
    PRESTypePlugin *plugin = e.plugin;
    const PRESTypePluginEndpointInfo info = e.info;
    PRESTypePluginParticipantData participantData = e.participantData;
    int n = 1;
    // Each turn lets n - 1 allocations pass and fails the nth. The first n that the attach does
    // not reach leaves the failure pending, and the loop ends with a successful attach. 200 only
    // stops a loop that would not end.
    for (; n < 200; ++n) {
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(n);
        PRESTypePluginEndpointData pair =
            plugin->onEndpointAttached(participantData, &info, 1, nullptr);
        const int pending = JIXOsapiHeapTestSupport_failurePending();
        // Disarmed at once, so the failure cannot hit the detach or the test framework.
        JIXOsapiHeapTestSupport_failNthAllocationOfThisThread(0);
        if (pending) {
            ASSERT_NE(pair, nullptr);
            plugin->onEndpointDetached(pair);
            break;
        }
        /* The failure happened: no pair, nothing left behind (ASan). */
        EXPECT_EQ(pair, nullptr) << "allocation " << n;
        if (pair != nullptr) plugin->onEndpointDetached(pair);
    }
    EXPECT_LT(n, 200);
    // Leaving the loop at n means n - 1 allocations were made, so this asks for at least 8; fewer
    // would mean that pools are made later, at the first get.
    EXPECT_GT(n, 8) << "the pools are made at attachment";
}

TEST(DiscBuiltinTopicParticipantDataPlugin, TransportInfoPoolAboveItsRangeRefusesTheAttach)
{
    /* 8 octets per entry: from 2^28 entries on the buffer size does not
     * fit the pool's int, and the attach fails with its message. */
    for (int32_t limit : {0x10000000, 0x7FFFFFFF}) {
        // Set up before the endpoint, since the message is logged inside its constructor.
        // 0x10000000 * 8 is 2^31, one more than the largest 32-bit int; 0x7FFFFFFF is the largest
        // limit there is.
        LogCapture log;
        AnnouncementEndpoint<DISCBuiltinTopicParticipantPluginData> e(
            DISCBuiltinTopicParticipantDataPlugin_assert(),
            {{DISC_TRANSPORT_INFO_LIST_MAX_LENGTH, limit}}, 4);
        EXPECT_EQ(e.pair, nullptr) << limit;
        EXPECT_TRUE(log.contains("!create transport info list pool")) << log.text();
    }
}

/* A negative property list or property string limit of the local
 * configuration is refused, by the attach (with and without pools) and by
 * the pools the plug-in manager makes from the participant's settings: the
 * pool and the serialized bound made from it would wrap. */
TEST(DiscBuiltinTopicParticipantDataPlugin, NegativePropertyLimitsAreRefused)
{
    struct Case {
        // Each limit is negative alone and then both together, so neither check can hide behind
        // the other.
        int32_t list, string;
    } const cases[] = {{-1, 128}, {4, -100}, {4, -1}, {-5, -5}};
    for (const Case &k : cases) {
        const std::string name = std::to_string(k.list) + " " + std::to_string(k.string);
        // With 0 samples no pools would be made, yet the limits must still be refused, so the
        // check cannot sit in the pool creation alone.
        for (int32_t samples : {4, 0}) {
            LogCapture log;
            AnnouncementEndpoint<DISCBuiltinTopicParticipantPluginData> e(
                DISCBuiltinTopicParticipantDataPlugin_assert(),
                {{DISC_BUILTIN_PROPERTY_LIST_MAX_LENGTH, k.list},
                 {DISC_BUILTIN_PROPERTY_STRING_MAX_LENGTH, k.string}},
                samples);
            EXPECT_EQ(e.pair, nullptr) << name << " samples " << samples;
            EXPECT_TRUE(log.contains("negative property list limit")) << log.text();
        }
        DISCBuiltinTopicParticipantPools pools;
        std::memset(&pools, 0, sizeof pools);
        pools.propertyListMaxLength = k.list;
        pools.propertyStringMaxLength = k.string;
        const REDAFastBufferPoolProperty growth = {{1, 4, -1}, 0, 0, 0};
        // A new capture, so the message found here comes from initializePools and not from the
        // attaches above.
        LogCapture log;
        const int made = DISCBuiltinTopicParticipantDataPool_initializePools(&pools, &growth);
        EXPECT_EQ(0, made) << name;
        EXPECT_TRUE(log.contains("negative property list limit")) << log.text();
        if (made) DISCBuiltinTopicParticipantDataPool_finalizePools(&pools);
    }
}

TEST(DiscBuiltinTopicParticipantDataPlugin, ExactSizeIsTheWrittenSize)
{
    struct Case {
        const char *name;
        size_t userData;
        int minimal;
    };
    // The two middle cases stand on either side of the header border: 65532 octets of value with
    // the short header, 65536 with the extended one, which adds 8 octets.
    const Case cases[] = {{"full", 3, 0},
                          {"full, 65528 octets of user data", 65528, 0},
                          {"full, extended user data", 65529, 0},
                          {"minimal", 0, 1}};
    for (const Case &c : cases) {
        const Bytes golden = c.minimal ? expectedMinimal(1) : expectedFull(1, c.userData);
        FullSample full(c.userData);
        DISCBuiltinTopicParticipantData head = {};
        DISCBuiltinTopicParticipantParameter body;
        head.parameter = &body;
        DISCBuiltinTopicParticipantDataPluginSupport_setDefaultParameterValues(&head);
        head.guid = full.head.guid;
        const DISCBuiltinTopicParticipantData *sample = c.minimal ? &head : &full.head;
        EXPECT_EQ(DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleSize(sample),
                  golden.size())
            << c.name;
        uint32_t length = 0;
        // With a null buffer the call writes nothing and just reports the size, so the 0 passed in
        // as length is not taken as a capacity. The result is 4 less than golden, which includes
        // the header.
        ASSERT_EQ(DISCBuiltinTopicParticipantDataPlugin_serializeToCdrBuffer(
                      nullptr, &length, &sample->guid, sample->parameter, 1),
                  1);
        EXPECT_EQ(length + 4, golden.size()) << c.name;
    }
    DISCBuiltinTopicParticipantData noBody = {};
    // A sample without a body has no list to measure; 0 is the answer, which no real list can
    // have.
    EXPECT_EQ(DISCBuiltinTopicParticipantDataPlugin_getSerializedSampleSize(&noBody), 0u);
}

}  // namespace
