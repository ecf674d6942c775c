/* Tests of the meta and trace wrapper transports. */
#include "transport/Intra.h"
#include "transport/Meta.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks two wrapper transports over the same plug-in function table. The trace transport refuses
// each operation tried here and keeps a separate count of sends, receives and interface queries,
// so it can serve as a probe. The meta transport takes a base plus two optional mocks and hands
// the caller the base's result, while the trace counters show that both mocks saw the call. The
// intra-process transport is the base, so a message sent in a test can be received again in the
// same thread. The mocks and the base outlive the meta transport and are deleted separately.
TEST(Trace, RefusesEverythingAndCounts)
{
    VEXA_Transport_Plugin *t = VEXA_Transport_Trace_new();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->property->classid, 999);
    EXPECT_EQ(t->property->gather_send_buffer_count_max, 3);
    EXPECT_EQ(t->property->message_size_max, 9216);
    EXPECT_STREQ(t->get_class_name_cEA(t), "trace");
    VEXA_Transport_SendResource_t s;
    VEXA_Transport_RecvResource_t r;
    VEXA_Transport_Port_t port = 0;
    EXPECT_FALSE(t->create_sendresource_srEA(t, &s, nullptr, 1, 0));
    EXPECT_FALSE(t->share_sendresource_srEA(t, &s, nullptr, 1, 0));
    EXPECT_FALSE(t->create_recvresource_rrEA(t, &r, &port, nullptr, 0));
    // Two sends against one receive and one interface query, so the expected counts 2, 1 and 1
    // would expose a counter shared between operations.
    EXPECT_FALSE(t->send(t, &s, nullptr, 1, 0, nullptr, 0, nullptr));
    EXPECT_FALSE(t->send(t, &s, nullptr, 1, 0, nullptr, 0, nullptr));
    VEXA_Transport_Message m;
    EXPECT_FALSE(t->receive_rEA(t, &m, nullptr, &r, nullptr));
    EXPECT_FALSE(t->get_receive_interfaces_cEA(t, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(VEXA_Transport_Trace_get_count__send(t), 2);
    EXPECT_EQ(VEXA_Transport_Trace_get_count__receive_rEA(t), 1);
    EXPECT_EQ(VEXA_Transport_Trace_get_count_count__get_receive_interfaces_cEA(t), 1);
    VEXA_Transport_Trace_set_count__receive_rEA(t, 0);
    EXPECT_EQ(VEXA_Transport_Trace_get_count__receive_rEA(t), 0);
    // The setter stores the given value, here 40, and does more than reset to zero.
    VEXA_Transport_Trace_set_count__send(t, 40);
    EXPECT_EQ(VEXA_Transport_Trace_get_count__send(t), 40);
    VEXA_Transport_Trace_set_count__get_receive_interfaces_cEA(t, 5);
    EXPECT_EQ(VEXA_Transport_Trace_get_count_count__get_receive_interfaces_cEA(t), 5);
    t->delete_cEA(t, nullptr);
}

TEST(Meta, ForwardsToBaseBetweenTheMocksAndGivesTheBaseResult)
{
    VEXA_Transport_Plugin *base = VEXA_Transport_Intra_newI(nullptr, nullptr);
    VEXA_Transport_Plugin *before = VEXA_Transport_Trace_new();
    VEXA_Transport_Plugin *after = VEXA_Transport_Trace_new();
    VEXA_Transport_Plugin *meta = VEXA_Transport_Meta_new(base, before, after);
    ASSERT_NE(meta, nullptr);
    // Compares pointers: the meta transport shares the base's property record and holds no copy.
    EXPECT_EQ(meta->property, base->property);
    EXPECT_EQ(VEXA_Transport_Meta_get_base_transport(meta), base);
    EXPECT_EQ(VEXA_Transport_Meta_get_mock_transport_before(meta), before);
    EXPECT_EQ(VEXA_Transport_Meta_get_mock_transport_after(meta), after);
    EXPECT_STREQ(meta->get_class_name_cEA(meta), "intra");

    char text[] = "payload";
    // Length 7 leaves out the terminating NUL of text, so the received bytes must be compared by
    // length and not as a C string.
    VEXA_Transport_Buffer b = {7, text};
    VEXA_Transport_SendResource_t s = {};
    // Both mocks refuse every send, so a result of 1 can only come from the base.
    EXPECT_EQ(meta->send(meta, &s, nullptr, 1, 0, &b, 1, nullptr), 1);
    EXPECT_EQ(VEXA_Transport_Trace_get_count__send(before), 1);
    EXPECT_EQ(VEXA_Transport_Trace_get_count__send(after), 1);

    VEXA_Transport_RecvResource_t r = {};
    VEXA_Transport_Message m;
    EXPECT_EQ(meta->receive_rEA(meta, &m, nullptr, &r, nullptr), 1);
    EXPECT_EQ(m.buffer.length, 7);
    // The loan goes back through the transport that received it, before m is used for another
    // receive.
    meta->return_loaned_buffer_rEA(meta, &r, &m, nullptr);
    EXPECT_EQ(m.loaned_buffer_param, -1);

    /* Deleting the meta transport leaves the base usable. */
    meta->delete_cEA(meta, nullptr);
    // This message is sent on the base directly and received through plain below, which works
    // because the wrapper reads from the base's own queue.
    EXPECT_EQ(base->send(base, &s, nullptr, 1, 0, &b, 1, nullptr), 1);
    // Null mocks are allowed: the wrapper then only forwards to the base.
    VEXA_Transport_Plugin *plain = VEXA_Transport_Meta_new(base, nullptr, nullptr);
    EXPECT_EQ(plain->receive_rEA(plain, &m, nullptr, &r, nullptr), 1);
    EXPECT_EQ(std::memcmp(m.buffer.pointer, "payload", 7), 0);
    plain->return_loaned_buffer_rEA(plain, &r, &m, nullptr);
    plain->delete_cEA(plain, nullptr);
    after->delete_cEA(after, nullptr);
    before->delete_cEA(before, nullptr);
    base->delete_cEA(base, nullptr);
}

TEST(Meta, OperationsTheBaseLacksGiveNothingAndStillReachTheMocks)
{
    /* A base record without the optional operations, as a transport loaded
     * from a library may leave them: callers of the base itself skip them,
     * and the meta transport, whose slots are all set, answers 0. */
    VEXA_Transport_Plugin *intra = VEXA_Transport_Intra_newI(nullptr, nullptr);
    ASSERT_NE(intra, nullptr);
    // A shallow copy on the stack, so clearing its slots leaves intra's own table whole. Whatever
    // the record points to still belongs to intra, which is why cleanup deletes intra and never
    // base.
    VEXA_Transport_Plugin base = *intra;
    base.get_class_name_cEA = nullptr;
    base.string_to_address_cEA = nullptr;
    base.get_receive_interfaces_cEA = nullptr;
    base.register_listener_cEA = nullptr;
    VEXA_Transport_Plugin *before = VEXA_Transport_Trace_new();
    VEXA_Transport_Plugin *after = VEXA_Transport_Trace_new();
    VEXA_Transport_Plugin *meta = VEXA_Transport_Meta_new(&base, before, after);
    ASSERT_NE(meta, nullptr);

    EXPECT_EQ(meta->get_class_name_cEA(meta), nullptr);
    VEXA_Transport_Address a;
    EXPECT_EQ(meta->string_to_address_cEA(meta, &a, "10.0.0.1"), 0);
    int32_t more = 0, count = 0;
    VEXA_Transport_Interface ifs[1] = {};
    EXPECT_EQ(meta->get_receive_interfaces_cEA(meta, &more, &count, ifs, 1), 0);
    // The missing base operation must not end the call early: each mock still counts one query,
    // though the result is 0.
    EXPECT_EQ(VEXA_Transport_Trace_get_count_count__get_receive_interfaces_cEA(before), 1);
    EXPECT_EQ(VEXA_Transport_Trace_get_count_count__get_receive_interfaces_cEA(after), 1);
    EXPECT_EQ(meta->register_listener_cEA(meta, nullptr), 0);

    // The wrapper goes first, while the mocks and the base record it points to still exist.
    meta->delete_cEA(meta, nullptr);
    after->delete_cEA(after, nullptr);
    before->delete_cEA(before, nullptr);
    intra->delete_cEA(intra, nullptr);
}

}  // namespace
