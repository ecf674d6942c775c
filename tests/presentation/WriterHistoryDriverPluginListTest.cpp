/* The service's writer-history plug-in list: registration refusals and
 * their messages, initialize and destroy counts, lookup by exact name, and
 * which builtin plug-ins are registered at start. */
#include "presentation/WriterHistoryDriverPluginList.h"

#include "support/FailureSweep.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

/* A plug-in record that counts its initialize and destroy calls. */
struct CountingPlugin {
    // Has to stay the first member: the list only knows the record's address, and the callbacks
    // turn that address back into the whole object.
    VEXA_WriterHistory_Plugin record;
    int initializeCalls = 0;
    int destroyCalls = 0;
    // What the callbacks return. A test sets these to an error before registering or finalizing to
    // script a failure; the call is counted either way.
    int initializeResult = WRITERHISTORY_RETCODE_OK;
    int destroyResult = WRITERHISTORY_RETCODE_OK;
    std::vector<std::string> attributes; /* names seen by initialize */

    CountingPlugin()
    {
        // Clears the members no test sets, and has to come before the two callbacks are stored,
        // since it would wipe them.
        std::memset(&record, 0, sizeof record);
        record.initialize = initialize;
        record.destroy = destroy;
    }
    // Valid only for a record embedded in a CountingPlugin. The cast needs no offset because the
    // record lies at offset 0.
    static CountingPlugin *of(VEXA_WriterHistory_Plugin *p)
    {
        return reinterpret_cast<CountingPlugin *>(p);
    }
    // Copies each attribute into an owned "name=value" string, so a test can compare them after
    // the sequence passed to the call is gone. A second call appends to the same vector, so a
    // repeated initialize would show up as repeated attributes.
    static int initialize(VEXA_WriterHistory_Plugin *p, const VEXA_WriterHistory_AttributeSeq *a,
                          const VEXA_WriterHistory_ThreadSettings *)
    {
        CountingPlugin *self = of(p);
        ++self->initializeCalls;
        for (uint32_t i = 0; i < a->length; ++i) {
            self->attributes.push_back(std::string(a->attributes[i].name) + "=" +
                                       a->attributes[i].value);
        }
        return self->initializeResult;
    }
    static int destroy(VEXA_WriterHistory_Plugin *p)
    {
        // Counted before the result is returned, so a destroy scripted to fail still shows as
        // called.
        ++of(p)->destroyCalls;
        return of(p)->destroyResult;
    }
};
// Guards the cast in of(): a member placed before the record would make it yield a wrong address.
static_assert(offsetof(CountingPlugin, record) == 0, "record first");

/* A participant property list over entries kept in the test. */
struct Properties {
    // The strings are not copied, only pointed to, so they must outlive the list; the tests pass
    // literals and constants. The casts only satisfy the entry's non-const members.
    void add(const char *name, const char *value)
    {
        entries.push_back({const_cast<char *>(name), const_cast<char *>(value), 0});
        // Refreshed after each push_back, because growing the vector may move its storage and
        // leave the sequence pointing at freed entries.
        sequence.maximum = sequence.length = static_cast<uint32_t>(entries.size());
        sequence.entries = entries.data();
    }
    std::vector<PRESProperty> entries;
    // Value-initialized, so before the first add it is an empty sequence of length 0 with no
    // entries.
    PRESSequenceProperty sequence{};
};

// Sets up one list per test. Plug-ins declared in a test body die before this fixture's destructor
// runs, so a test that registers some must finalize the list itself and set the flag; otherwise
// finalize would call destroy through dead records.
struct PluginList : ::testing::Test {
    PluginList() { EXPECT_EQ(PRESPsWriterHistoryPluginList_initialize(&list), 1); }
    ~PluginList() override
    {
        // Only for tests that did not finalize in their body, so the list is not finalized twice.
        if (!finalized) PRESPsWriterHistoryPluginList_finalize(&list);
    }
    // Registers under the given name with the fixture's properties as they stand at the call. The
    // code pointer may be null when a test does not look at the reason.
    int add(const char *name, CountingPlugin &plugin, int32_t *code)
    {
        return PRESPsWriterHistoryPluginList_registerPlugin(&list, code, name, &plugin.record,
                                                            &props.sequence, nullptr);
    }
    PRESPsWriterHistoryPluginList list;
    Properties props;
    bool finalized = false;
};

// Two names that differ only in case give two separate entries, each initialized once at
// registration and destroyed once by finalize.
TEST_F(PluginList, RegistersInitializesOnceAndFindsByExactName)
{
    CountingPlugin a, b;
    props.add("my.plugin.depth", "3");
    // Belongs to another prefix, so it must not reach the plug-in registered as "my.plugin".
    props.add("other.plugin.depth", "4");
    int32_t code = 0;
    ASSERT_EQ(add("my.plugin", a, &code), 1);
    EXPECT_EQ(code, PRES_PS_WRITERHISTORY_PLUGIN_LIST_OK);
    ASSERT_EQ(add("My.plugin", b, &code), 1); /* names are case-sensitive */
    EXPECT_EQ(a.initializeCalls, 1);
    EXPECT_EQ(b.initializeCalls, 1);
    // Only the property under the plug-in's own name arrives, with "my.plugin." stripped:
    // "my.plugin.depth" = "3" becomes "depth=3".
    EXPECT_EQ(a.attributes, std::vector<std::string>{"depth=3"});
    EXPECT_EQ(PRESPsWriterHistoryPluginList_getPlugin(&list, "my.plugin"), &a.record);
    EXPECT_EQ(PRESPsWriterHistoryPluginList_getPlugin(&list, "My.plugin"), &b.record);
    // One character short and then one suffix too long: neither a prefix of a registered name nor
    // an extension of it may match.
    EXPECT_EQ(PRESPsWriterHistoryPluginList_getPlugin(&list, "my.plugi"), nullptr);
    EXPECT_EQ(PRESPsWriterHistoryPluginList_getPlugin(&list, "my.plugin.x"), nullptr);
    EXPECT_EQ(PRESPsWriterHistoryPluginList_finalize(&list), 1);
    finalized = true;
    EXPECT_EQ(a.destroyCalls, 1);
    EXPECT_EQ(b.destroyCalls, 1);
}

TEST_F(PluginList, RefusalsAndTheFirstOffendingNodeDecidesTheMessage)
{
    CountingPlugin a, b, c;
    ASSERT_EQ(add("a", a, nullptr), 1);
    ASSERT_EQ(add("b", b, nullptr), 1);
    // Each case collides by name, by record, or by both on different nodes. Where both collide,
    // the node registered first decides which message is logged, while the code is the same for
    // all.
    struct Case {
        const char *name;
        CountingPlugin *plugin;
        const char *message;
    } cases[] = {
        {"a", &c, "A writer history plugin with the same name has already been registered\n"},
        {"z", &a, "The writer history plugin object has already been registered\n"},
        /* node a has the record, node b the name: a comes first */
        {"b", &a, "The writer history plugin object has already been registered\n"},
        /* node a has the name, node b the record */
        {"a", &b, "A writer history plugin with the same name has already been registered\n"},
    };
    for (const Case &k : cases) {
        // A new capture for each case, so a message logged by an earlier refusal cannot satisfy a
        // later check.
        LogCapture log;
        int32_t code = 0;
        EXPECT_EQ(add(k.name, *k.plugin, &code), 0) << k.name;
        EXPECT_EQ(code, PRES_PS_WRITERHISTORY_PLUGIN_LIST_ALREADY_REGISTERED) << k.name;
        EXPECT_TRUE(log.contains(k.message)) << k.name << ": " << log.text();
    }
    // Refusal comes before initialize: c was offered once and never initialized, and a was offered
    // again twice without a second initialize.
    EXPECT_EQ(c.initializeCalls, 0);
    EXPECT_EQ(a.initializeCalls, 1);
    EXPECT_EQ(PRESPsWriterHistoryPluginList_getPlugin(&list, "a"), &a.record);
    EXPECT_EQ(PRESPsWriterHistoryPluginList_getPlugin(&list, "z"), nullptr);
    // Four refusals added no node; only a and b are listed.
    EXPECT_EQ(list.list.size, 2);
    /* finalize while the plug-ins on this frame still exist */
    EXPECT_EQ(PRESPsWriterHistoryPluginList_finalize(&list), 1);
    finalized = true;
    EXPECT_EQ(a.destroyCalls, 1);
    EXPECT_EQ(b.destroyCalls, 1);
    EXPECT_EQ(c.destroyCalls, 0);
}

// A plug-in enters the list only after its initialize succeeds, so a failure leaves nothing to
// look up and nothing for finalize to destroy.
TEST_F(PluginList, AFailedInitializeIsNeitherListedNorDestroyed)
{
    CountingPlugin a;
    a.initializeResult = WRITERHISTORY_RETCODE_ERROR;
    int32_t code = 0;
    {
        LogCapture log;
        EXPECT_EQ(add("a", a, &code), 0);
        EXPECT_TRUE(log.contains("!init writer history plugin")) << log.text();
    }
    EXPECT_EQ(code, PRES_PS_WRITERHISTORY_PLUGIN_LIST_ERROR);
    EXPECT_EQ(PRESPsWriterHistoryPluginList_getPlugin(&list, "a"), nullptr);
    /* The same record may be registered once it initializes. */
    a.initializeResult = WRITERHISTORY_RETCODE_OK;
    EXPECT_EQ(add("a", a, &code), 1);
    EXPECT_EQ(PRESPsWriterHistoryPluginList_finalize(&list), 1);
    finalized = true;
    // One failed and one successful initialize, but a single destroy, which pairs with the
    // successful one.
    EXPECT_EQ(a.initializeCalls, 2);
    EXPECT_EQ(a.destroyCalls, 1);
}

TEST_F(PluginList, FinalizeReportsAFailedDestroyAndDestroysTheRest)
{
    CountingPlugin a, b;
    // The failing plug-in is registered first, so b being destroyed shows that the walk goes on
    // past the error.
    a.destroyResult = WRITERHISTORY_RETCODE_ERROR;
    ASSERT_EQ(add("a", a, nullptr), 1);
    ASSERT_EQ(add("b", b, nullptr), 1);
    // Started after the registrations, so it holds only what finalize logs.
    LogCapture log;
    EXPECT_EQ(PRESPsWriterHistoryPluginList_finalize(&list), 0);
    // Set although finalize returned 0: the list is torn down even then, and the destructor must
    // not finalize it again.
    finalized = true;
    EXPECT_TRUE(log.contains("PRESPsWriterHistoryPluginList_delete")) << log.text();
    EXPECT_EQ(a.destroyCalls, 1);
    EXPECT_EQ(b.destroyCalls, 1);
}

TEST_F(PluginList, FinalizingAnEmptyList)
{
    EXPECT_EQ(PRESPsWriterHistoryPluginList_finalize(&list), 1);
    finalized = true;
    // Finalize resets the pool pointer even when no plug-in was registered.
    EXPECT_EQ(list.nodePool, nullptr);
}

// Each case uses its own list; the fixture's list stays empty and is left to the destructor. The
// memory plug-in is expected in every case, the database one only when a property asks for it.
TEST_F(PluginList, BuiltinPlugins)
{
    // The last column says whether the database plug-in is expected. It takes either its complete
    // name as the plug-in name property's value, or a property under its name such as ".dsn"; a
    // partial name is not enough.
    struct Case {
        const char *name;
        const char *property;
        const char *value;
        bool odbc;
    } cases[] = {
        {"nothing", nullptr, nullptr, false},
        {"memory named", PRES_WRITERHISTORY_PLUGIN_NAME_PROPERTY,
         PRES_WRITERHISTORY_MEMORY_PLUGIN_NAME, false},
        {"odbc named", PRES_WRITERHISTORY_PLUGIN_NAME_PROPERTY,
         PRES_WRITERHISTORY_ODBC_PLUGIN_NAME, true},
        {"odbc name prefix only", PRES_WRITERHISTORY_PLUGIN_NAME_PROPERTY,
         "dds.data_writer.history.odbc_plugin", false},
        {"dsn", PRES_WRITERHISTORY_ODBC_PLUGIN_NAME ".dsn", "somewhere", true},
    };
    for (const Case &c : cases) {
        PRESPsWriterHistoryPluginList builtins;
        ASSERT_EQ(PRESPsWriterHistoryPluginList_initialize(&builtins), 1);
        Properties p;
        // The first case adds nothing, so the builtins are registered from an empty property
        // sequence.
        if (c.property != nullptr) p.add(c.property, c.value);
        int32_t code = 0;
        ASSERT_EQ(PRESPsWriterHistoryPluginList_registerBuiltinPlugins(&builtins, &code,
                                                                        &p.sequence, nullptr),
                  1)
            << c.name;
        EXPECT_EQ(code, PRES_PS_WRITERHISTORY_PLUGIN_LIST_OK);
        VEXA_WriterHistory_Plugin *memory =
            PRESPsWriterHistoryPluginList_getPlugin(&builtins, PRES_WRITERHISTORY_MEMORY_PLUGIN_NAME);
        ASSERT_NE(memory, nullptr) << c.name;
        EXPECT_EQ(memory->classId, VEXA_WRITERHISTORY_CLASS_ID_MEMORY);
        VEXA_WriterHistory_Plugin *odbc =
            PRESPsWriterHistoryPluginList_getPlugin(&builtins, PRES_WRITERHISTORY_ODBC_PLUGIN_NAME);
        EXPECT_EQ(odbc != nullptr, c.odbc) << c.name;
        if (odbc != nullptr) {
            EXPECT_EQ(odbc->classId, VEXA_WRITERHISTORY_CLASS_ID_DATABASE);
        }
        // Memory alone gives 1 and memory with the database plug-in gives 2, so no other builtin
        // is listed.
        EXPECT_EQ(builtins.list.size, c.odbc ? 2 : 1) << c.name;
        EXPECT_EQ(PRESPsWriterHistoryPluginList_finalize(&builtins), 1) << c.name;
    }
}

/* A registration with the node pool's first four nodes taken and a
 * participant property for the plug-in, swept with allocation failures at
 * every step: a failed one returns 0 with a line, leaves the list as it
 * was and the plug-in uninitialized, and the same registration then
 * succeeds with the plug-in's attribute; finalizing destroys each plug-in
 * once. */
TEST_F(PluginList, AllocationFailureSweepOfARegistration)
{
    props.add("my.plugin.depth", "3");
    const char *const fillers[] = {"a", "b", "c", "d"};
    // Each round rebuilds the list and plug-ins, so the counts start at zero and a failure at one
    // step cannot affect the next.
    for (jixtest::AllocationFailureSweep sweep("registration"); sweep.next();) {
        PRESPsWriterHistoryPluginList l;
        ASSERT_EQ(PRESPsWriterHistoryPluginList_initialize(&l), 1);
        CountingPlugin filler[4], plugin;
        // Registered before the sweep is armed, so the injected failures fall only on the fifth
        // registration.
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(PRESPsWriterHistoryPluginList_registerPlugin(
                          &l, nullptr, fillers[i], &filler[i].record, &props.sequence, nullptr),
                      1);
        }
        auto add = [&] {
            return PRESPsWriterHistoryPluginList_registerPlugin(
                &l, nullptr, "my.plugin", &plugin.record, &props.sequence, nullptr);
        };
        LogCapture log;
        sweep.arm();
        int ok = add();
        // disarm returns true once a run finished without an injected failure; otherwise the
        // registration must have been undone completely.
        if (!sweep.disarm()) {
            EXPECT_EQ(ok, 0) << "step " << sweep.step();
            EXPECT_FALSE(log.text().empty()) << "step " << sweep.step();
            EXPECT_EQ(l.list.size, 4) << "step " << sweep.step();
            EXPECT_EQ(plugin.initializeCalls, 0) << "step " << sweep.step();
            EXPECT_EQ(PRESPsWriterHistoryPluginList_getPlugin(&l, "my.plugin"), nullptr);
            // The retry runs disarmed on the same list and record, which shows that the failed
            // attempt left no trace that would count as already registered.
            ok = add();
        }
        ASSERT_EQ(ok, 1) << "step " << sweep.step();
        EXPECT_EQ(l.list.size, 5);
        EXPECT_EQ(plugin.initializeCalls, 1) << "step " << sweep.step();
        // Exactly one entry even after a retry: the failed attempt never got as far as initialize.
        EXPECT_EQ(plugin.attributes, std::vector<std::string>{"depth=3"});
        EXPECT_EQ(PRESPsWriterHistoryPluginList_getPlugin(&l, "my.plugin"), &plugin.record);
        EXPECT_EQ(PRESPsWriterHistoryPluginList_finalize(&l), 1);
        EXPECT_EQ(plugin.destroyCalls, 1) << "step " << sweep.step();
        for (const CountingPlugin &f : filler) EXPECT_EQ(f.destroyCalls, 1);
    }
}

/* The builtin plug-ins (both, the database one named) swept with
 * allocation failures at every step: a failed registration returns 0 with
 * a line, and finalizing what it left destroys every plug-in it made (no
 * leak under LeakSanitizer); the complete run lists both. */
TEST_F(PluginList, AllocationFailureSweepOfTheBuiltinPlugins)
{
    Properties p;
    // Naming the database plug-in makes the call register both builtins, so the sweep passes
    // through the allocations of each.
    p.add(PRES_WRITERHISTORY_PLUGIN_NAME_PROPERTY, PRES_WRITERHISTORY_ODBC_PLUGIN_NAME);
    for (jixtest::AllocationFailureSweep sweep("builtin plug-ins"); sweep.next();) {
        PRESPsWriterHistoryPluginList builtins;
        ASSERT_EQ(PRESPsWriterHistoryPluginList_initialize(&builtins), 1);
        int32_t code = 0;
        LogCapture log;
        sweep.arm();
        const int ok = PRESPsWriterHistoryPluginList_registerBuiltinPlugins(&builtins, &code,
                                                                            &p.sequence, nullptr);
        if (sweep.disarm()) {
            ASSERT_EQ(ok, 1);
            EXPECT_EQ(builtins.list.size, 2);
            EXPECT_NE(PRESPsWriterHistoryPluginList_getPlugin(&builtins,
                                                              PRES_WRITERHISTORY_ODBC_PLUGIN_NAME),
                      nullptr);
        } else {
            // The list size is not checked here, as a plug-in registered before the failure may
            // still be listed; finalize below has to cope with either state.
            EXPECT_EQ(ok, 0) << "step " << sweep.step();
            EXPECT_NE(code, PRES_PS_WRITERHISTORY_PLUGIN_LIST_OK) << "step " << sweep.step();
            EXPECT_FALSE(log.text().empty()) << "step " << sweep.step();
        }
        EXPECT_EQ(PRESPsWriterHistoryPluginList_finalize(&builtins), 1) << "step " << sweep.step();
    }
}

}  // namespace
