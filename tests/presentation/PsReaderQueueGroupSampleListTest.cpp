/* The ordered-access group sample list: reader runs through additions and
 * removals, iterators on removed nodes, the NOT_READ sublist walk, state
 * masks, a turn given back, and iterators as per-worker objects of two
 * application threads. */
#include "presentation/PsReaderQueueGroupSampleList.h"

#include "presentation/PsReaderQueue.h"

#include "datastruct/Worker.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

/* One element of a reader: its node and the live states the node reads. */
struct Element {
    PRESPsReaderQueueGroupSampleNode node{};
    int32_t sampleState = PRES_SAMPLE_STATE_NOT_READ;
    int32_t viewState = PRES_VIEW_STATE_NEW;
    int32_t instanceState = PRES_INSTANCE_STATE_ALIVE;
    int id = 0;
};

int readerA, readerB, readerC;

const void *readerOf(char c)
{
    return c == 'A' ? &readerA : c == 'B' ? &readerB : &readerC;
}

/* Elements added in order, one per letter of readers ('a' lower case: READ). */
struct Fixture {
    PRESPsReaderQueueGroupSampleList list{};
    std::vector<Element> elements;

    explicit Fixture(const std::string &readers) : elements(readers.size())
    {
        PRESPsReaderQueueGroupSampleList_initialize(&list);
        for (size_t i = 0; i < readers.size(); ++i) {
            Element &e = elements[i];
            const char c = readers[i];
            e.id = static_cast<int>(i);
            e.sampleState = (c >= 'a') ? PRES_SAMPLE_STATE_READ : PRES_SAMPLE_STATE_NOT_READ;
            e.node.reader = readerOf(static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c));
            e.node.entry = &e;
            e.node.sampleState = &e.sampleState;
            e.node.viewState = &e.viewState;
            e.node.instanceState = &e.instanceState;
            PRESPsReaderQueueGroupSampleList_addSample(&list, &e.node);
        }
    }
    int idOf(const PRESPsReaderQueueGroupSampleNode *n) const
    {
        return n == nullptr ? -1 : static_cast<const Element *>(n->entry)->id;
    }
};

TEST(PsReaderQueueGroupSampleList, ReaderRunsFollowAdditionsAndRemovals)
{
    struct Case {
        const char *readers;
        int runsAfterAdding;
        std::vector<int> removals;   /* element indexes, in order */
        std::vector<int> runsAfter;  /* after each removal */
    };
    const Case cases[] = {
        {"ABA", 3, {1}, {1}},           /* two runs merge */
        {"ABA", 3, {0, 2}, {2, 1}},     /* first, then last */
        {"AAB", 2, {2, 1, 0}, {1, 1, 0}}, /* last of its own run; then alone */
        {"ABC", 3, {1}, {2}},           /* neighbours of other readers */
        {"AAA", 1, {1, 0, 2}, {1, 1, 0}},
        {"BAA", 2, {0}, {1}},           /* first, successor another reader */
        {"AAB", 2, {0}, {2}},           /* first, successor the same reader */
        {"ABB", 2, {1}, {2}},           /* both neighbours, one of its reader */
        {"A", 1, {0}, {0}},
    };
    for (const Case &c : cases) {
        Fixture f(c.readers);
        EXPECT_EQ(c.runsAfterAdding, PRESPsReaderQueueGroupSampleList_getReaderRunCount(&f.list))
            << c.readers;
        for (size_t i = 0; i < c.removals.size(); ++i) {
            PRESPsReaderQueueGroupSampleList_removeSample(&f.list, &f.elements[c.removals[i]].node);
            EXPECT_EQ(c.runsAfter[i], PRESPsReaderQueueGroupSampleList_getReaderRunCount(&f.list))
                << c.readers << " removal " << i;
        }
        if (c.removals.size() == std::string(c.readers).size()) {
            EXPECT_EQ(nullptr, PRESPsReaderQueueGroupSampleList_getFirstSample(&f.list));
            EXPECT_EQ(0, REDAInlineList_getSize(&f.list.notReadList)) << c.readers;
        }
    }
    /* A node removed twice, or never added, changes nothing. */
    Fixture f("ABA");
    PRESPsReaderQueueGroupSampleList_removeSample(&f.list, &f.elements[1].node);
    PRESPsReaderQueueGroupSampleList_removeSample(&f.list, &f.elements[1].node);
    EXPECT_EQ(1, PRESPsReaderQueueGroupSampleList_getReaderRunCount(&f.list));
    EXPECT_EQ(2, REDAInlineList_getSize(&f.list.mainList));
}

TEST(PsReaderQueueGroupSampleList, IteratorOnARemovedNodeMovesToItsSuccessor)
{
    Fixture f("ABAB");
    auto *first = static_cast<PRESPsReaderQueueGroupSampleIterator *>(
        PRESPsReaderQueueGroupSampleIterator_new(nullptr, nullptr));
    auto *second = static_cast<PRESPsReaderQueueGroupSampleIterator *>(
        PRESPsReaderQueueGroupSampleIterator_new(nullptr, nullptr));
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(nullptr, first->current);
    EXPECT_EQ(nullptr, first->list);
    PRESPsReaderQueueGroupSampleIterator_attach(first, &f.list);
    PRESPsReaderQueueGroupSampleIterator_attach(second, &f.list);
    const int32_t any = PRES_SAMPLE_STATE_READ | PRES_SAMPLE_STATE_NOT_READ;
    const int32_t anyView = PRES_VIEW_STATE_NEW | PRES_VIEW_STATE_NOT_NEW;
    const int32_t anyInstance = 7;
    EXPECT_EQ(1, f.idOf(PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(
                     first, any, anyView, anyInstance)));
    /* Removing the node under first moves it on, not back; second (on node
     * 0) stays. */
    PRESPsReaderQueueGroupSampleList_removeSample(&f.list, &f.elements[1].node);
    EXPECT_EQ(2, f.idOf(first->current));
    EXPECT_EQ(0, f.idOf(second->current));
    /* The last node removed under an iterator leaves it at the end, where
     * stepping and repositioning keep it. */
    EXPECT_EQ(3, f.idOf(PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(
                     first, any, anyView, anyInstance)));
    PRESPsReaderQueueGroupSampleList_removeSample(&f.list, &f.elements[3].node);
    EXPECT_EQ(nullptr, first->current);
    EXPECT_EQ(nullptr, PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(
                           first, any, anyView, anyInstance));
    EXPECT_EQ(nullptr, PRESPsReaderQueueGroupSampleIterator_reposition(first, any, anyView,
                                                                       anyInstance));
    PRESPsReaderQueueGroupSampleIterator_delete(first, nullptr, nullptr);
    EXPECT_EQ(1, REDAInlineList_getSize(&f.list.iteratorList));
    /* A detached iterator no longer follows removals. */
    PRESPsReaderQueueGroupSampleIterator_detach(second);
    PRESPsReaderQueueGroupSampleList_removeSample(&f.list, &f.elements[0].node);
    EXPECT_EQ(0, REDAInlineList_getSize(&f.list.iteratorList));
    EXPECT_EQ(nullptr, second->current);
    PRESPsReaderQueueGroupSampleIterator_delete(second, nullptr, nullptr);
}

TEST(PsReaderQueueGroupSampleList, WalksFollowTheMasks)
{
    /* a, b: READ; A, B: NOT_READ. Elements 0..6. */
    Fixture f("abAbBaA");
    f.elements[4].viewState = PRES_VIEW_STATE_NOT_NEW;
    f.elements[6].instanceState = PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS;
    struct Case {
        const char *name;
        int start;  /* element the iterator stands on */
        int32_t sampleMask, viewMask, instanceMask;
        std::vector<int> visited; /* by nextSampleWithState, until the end */
        int repositioned;         /* where reposition from start lands */
    };
    const int32_t all = 7;
    const Case cases[] = {
        {"not-read from a read first node jumps to the sublist", 0, PRES_SAMPLE_STATE_NOT_READ,
         all, all, {2, 4, 6}, 2},
        {"not-read from a read inner node walks the main list", 3, PRES_SAMPLE_STATE_NOT_READ,
         all, all, {4, 6}, 4},
        {"not-read from a not-read node follows the sublist", 2, PRES_SAMPLE_STATE_NOT_READ, all,
         all, {4, 6}, 2},
        {"read only", 0, PRES_SAMPLE_STATE_READ, all, all, {1, 3, 5}, 0},
        {"any sample state", 4, all, all, all, {5, 6}, 4},
        {"view mask", 0, all, PRES_VIEW_STATE_NOT_NEW, all, {4}, 4},
        {"instance mask", 0, PRES_SAMPLE_STATE_NOT_READ, all,
         PRES_INSTANCE_STATE_NOT_ALIVE_NO_WRITERS, {6}, 6},
        {"nothing matches", 0, all, all, 0, {}, -1},
    };
    for (const Case &c : cases) {
        PRESPsReaderQueueGroupSampleIterator it{};
        PRESPsReaderQueueGroupSampleIterator_attach(&it, &f.list);
        it.current = &f.elements[c.start].node;
        std::vector<int> visited;
        while (PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(
                   &it, c.sampleMask, c.viewMask, c.instanceMask) != nullptr) {
            visited.push_back(f.idOf(it.current));
        }
        EXPECT_EQ(c.visited, visited) << c.name;
        it.current = &f.elements[c.start].node;
        EXPECT_EQ(c.repositioned, f.idOf(PRESPsReaderQueueGroupSampleIterator_reposition(
                                      &it, c.sampleMask, c.viewMask, c.instanceMask)))
            << c.name;
        PRESPsReaderQueueGroupSampleIterator_detach(&it);
    }
    /* A node read under ordered access leaves the sublist only: the NOT_READ
     * walk skips it, the main list keeps it. */
    f.elements[4].sampleState = PRES_SAMPLE_STATE_READ;
    PRESPsReaderQueueGroupSampleList_removeSampleFromNotReadList(&f.list, &f.elements[4].node);
    EXPECT_EQ(7, REDAInlineList_getSize(&f.list.mainList));
    EXPECT_EQ(2, REDAInlineList_getSize(&f.list.notReadList));
    PRESPsReaderQueueGroupSampleIterator it{};
    PRESPsReaderQueueGroupSampleIterator_attach(&it, &f.list);
    EXPECT_EQ(2, f.idOf(PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(
                     &it, PRES_SAMPLE_STATE_NOT_READ, all, all)));
    EXPECT_EQ(6, f.idOf(PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(
                     &it, PRES_SAMPLE_STATE_NOT_READ, all, all)));
    PRESPsReaderQueueGroupSampleIterator_detach(&it);
}

/* A read undone puts a node back into the sublist at its place in the main
 * list's order, whatever else was read, restored or removed meanwhile; the
 * NOT_READ walk then visits it again at its turn. */
TEST(PsReaderQueueGroupSampleList, AnUndoneReadReturnsTheNodeToItsPlaceInTheSublist)
{
    struct Case {
        const char *name;
        std::vector<int> read;     /* taken out of the sublist, in order */
        std::vector<int> removed;  /* then taken out of the list */
        std::vector<int> restored; /* then put back, in order */
        std::vector<int> sublist;  /* the sublist afterwards */
    };
    const Case cases[] = {
        {"the middle one", {2}, {}, {2}, {0, 1, 2, 3, 4}},
        {"the first one", {0}, {}, {0}, {0, 1, 2, 3, 4}},
        {"the last one", {4}, {}, {4}, {0, 1, 2, 3, 4}},
        {"the only one left", {0, 1, 2, 3, 4}, {}, {3}, {3}},
        {"back into an empty list ahead of later ones", {0, 1, 2, 3, 4}, {}, {3, 1, 4},
         {1, 3, 4}},
        {"after a gap of read nodes", {1, 2, 3}, {}, {3}, {0, 3, 4}},
        {"its predecessor removed", {1, 2}, {1}, {2}, {0, 2, 3, 4}},
        {"already in the sublist: ignored", {}, {}, {2}, {0, 1, 2, 3, 4}},
        {"no longer in the list: ignored", {2}, {2}, {2}, {0, 1, 3, 4}},
    };
    for (const Case &c : cases) {
        Fixture f("ABABA");
        for (int i : c.read) {
            f.elements[i].sampleState = PRES_SAMPLE_STATE_READ;
            PRESPsReaderQueueGroupSampleList_removeSampleFromNotReadList(&f.list, &f.elements[i].node);
        }
        for (int i : c.removed) PRESPsReaderQueueGroupSampleList_removeSample(&f.list, &f.elements[i].node);
        for (int i : c.restored) {
            f.elements[i].sampleState = PRES_SAMPLE_STATE_NOT_READ;
            PRESPsReaderQueueGroupSampleList_restoreSampleToNotReadList(&f.list, &f.elements[i].node);
        }
        std::vector<int> sublist, backwards;
        for (REDAInlineListNode *n = REDAInlineList_getFirst(&f.list.notReadList); n != nullptr;
             n = REDAInlineListNode_getNext(n)) {
            sublist.push_back(f.idOf(reinterpret_cast<PRESPsReaderQueueGroupSampleNode *>(
                reinterpret_cast<char *>(n) - offsetof(PRESPsReaderQueueGroupSampleNode, notReadNode))));
        }
        EXPECT_EQ(c.sublist, sublist) << c.name;
        EXPECT_EQ(static_cast<int32_t>(c.sublist.size()), REDAInlineList_getSize(&f.list.notReadList))
            << c.name;
        /* The links hold both ways: walked from the last node back. */
        for (REDAInlineListNode *n = REDAInlineList_getLast(&f.list.notReadList);
             n != nullptr && n != &f.list.notReadList.sentinel; n = REDAInlineListNode_getPrev(n)) {
            backwards.insert(backwards.begin(),
                             f.idOf(reinterpret_cast<PRESPsReaderQueueGroupSampleNode *>(
                                 reinterpret_cast<char *>(n) -
                                 offsetof(PRESPsReaderQueueGroupSampleNode, notReadNode))));
        }
        EXPECT_EQ(c.sublist, backwards) << c.name;
        /* The NOT_READ walk from the head visits exactly the sublist. */
        PRESPsReaderQueueGroupSampleIterator it{};
        PRESPsReaderQueueGroupSampleIterator_attach(&it, &f.list);
        std::vector<int> visited;
        for (PRESPsReaderQueueGroupSampleNode *n = PRESPsReaderQueueGroupSampleIterator_reposition(
                 &it, PRES_SAMPLE_STATE_NOT_READ, 7, 7);
             n != nullptr;
             n = PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(&it, PRES_SAMPLE_STATE_NOT_READ, 7, 7)) {
            visited.push_back(f.idOf(n));
        }
        EXPECT_EQ(c.sublist, visited) << c.name;
        PRESPsReaderQueueGroupSampleIterator_detach(&it);
    }
}

/* A worker factory with the group sample iterator registered as its
 * per-worker object, as subscriber creation does. */
struct IteratorRegistry {
    REDAWorkerFactory *factory = REDAWorkerFactory_new(8);
    REDAObjectPerWorker *registration =
        factory == nullptr
            ? nullptr
            : REDAWorkerFactory_createObjectPerWorker(
                  factory, "groupSampleIterator", PRESPsReaderQueueGroupSampleIterator_new, nullptr,
                  PRESPsReaderQueueGroupSampleIterator_delete, nullptr);
    ~IteratorRegistry()
    {
        if (registration != nullptr) {
            REDAWorkerFactory_destroyObjectPerWorker(factory, registration, nullptr);
        }
        if (factory != nullptr) REDAWorkerFactory_delete(factory);
    }
};

/* A turn given back puts the worker's iterator in use back on the node
 * only when it stands after it or at the end; one on or before the node,
 * one not in use and a node out of the list leave it where it is. */
TEST(PsReaderQueueGroupSampleList, AGivenBackTurnPutsTheIteratorBackOnlyFromAfterTheNode)
{
    IteratorRegistry registry;
    ASSERT_NE(nullptr, registry.registration);
    REDAWorkerFactory *factory = registry.factory;
    REDAObjectPerWorker *registration = registry.registration;
    REDAWorker *worker = REDAWorkerFactory_createWorker(factory, "app");
    ASSERT_NE(nullptr, worker);
    struct Case {
        const char *name;
        int standsOn;  /* element index, -1 at the end */
        int givenBack; /* element index */
        int inUse;
        bool removed; /* the node given back left the list first */
        int standsAfter;
    };
    const Case cases[] = {
        {"after the node", 3, 1, 1, false, 1}, {"at the end", -1, 1, 1, false, 1},
        {"on the node", 1, 1, 1, false, 1},    {"before the node", 0, 2, 1, false, 0},
        {"not in use", 3, 1, 0, false, 3},     {"a node out of the list", 3, 1, 1, true, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f("ABAB");
        auto *it = static_cast<PRESPsReaderQueueGroupSampleIterator *>(
            REDAWorker_assertObject(worker, registration));
        ASSERT_NE(nullptr, it);
        PRESPsReaderQueueGroupSampleIterator_attach(it, &f.list);
        it->inUseCount = c.inUse;
        it->current = c.standsOn < 0 ? nullptr : &f.elements[c.standsOn].node;
        if (c.removed) {
            PRESPsReaderQueueGroupSampleList_removeSample(&f.list, &f.elements[c.givenBack].node);
        }
        PRESPsReaderQueueGroupSampleIterator_giveBackTurn(&f.list, registration, worker,
                                                          &f.elements[c.givenBack].node);
        EXPECT_EQ(c.standsAfter, f.idOf(it->current));
        it->inUseCount = 0;
        PRESPsReaderQueueGroupSampleIterator_detach(it);
    }
    REDAWorkerFactory_destroyWorker(factory, worker);
}

/* Two application threads, each with its own worker and its own iterator
 * (a per-worker object), walk the list under the subscriber's lock while a
 * receive thread takes nodes out of it: each visits nodes in the order they
 * were added, never one twice, and a removal under its iterator moves it on
 * to a node it has not seen. */
TEST(PsReaderQueueGroupSampleList, IteratorsArePerWorkerObjects)
{
    IteratorRegistry registry;
    ASSERT_NE(nullptr, registry.registration);
    REDAWorkerFactory *factory = registry.factory;
    REDAObjectPerWorker *registration = registry.registration;

    constexpr int NODES = 3000;
    std::vector<Element> elements(NODES);
    PRESPsReaderQueueGroupSampleList list{};
    PRESPsReaderQueueGroupSampleList_initialize(&list);
    for (int i = 0; i < NODES; ++i) {
        Element &e = elements[i];
        e.id = i;
        e.node.reader = (i % 3 == 0) ? &readerA : &readerB;
        e.node.entry = &e;
        e.node.sampleState = &e.sampleState;
        e.node.viewState = &e.viewState;
        e.node.instanceState = &e.instanceState;
        PRESPsReaderQueueGroupSampleList_addSample(&list, &e.node);
    }
    std::mutex subscriberArea;
    void *iterators[2] = {nullptr, nullptr};
    std::vector<int> visited[2];

    auto application = [&](int index) {
        const std::string name = "app" + std::to_string(index);
        REDAWorker *worker = REDAWorkerFactory_createWorker(factory, name.c_str());
        ASSERT_NE(nullptr, worker);
        auto *it = static_cast<PRESPsReaderQueueGroupSampleIterator *>(
            REDAWorker_assertObject(worker, registration));
        ASSERT_NE(nullptr, it);
        const PRESPsReaderQueueGroupSampleNode *lastVisited = nullptr;
        for (;;) {
            std::lock_guard<std::mutex> lock(subscriberArea);
            if (it->list == nullptr) {
                iterators[index] = it;
                PRESPsReaderQueueGroupSampleIterator_attach(it, &list);
            } else if (it->current == lastVisited) {
                PRESPsReaderQueueGroupSampleIterator_nextSampleWithState(it, 3, 3, 7);
            }
            if (it->current == nullptr) break;
            visited[index].push_back(static_cast<Element *>(it->current->entry)->id);
            lastVisited = it->current;
        }
        std::lock_guard<std::mutex> lock(subscriberArea);
        PRESPsReaderQueueGroupSampleIterator_detach(it);
        REDAWorkerFactory_destroyWorker(factory, worker);
    };
    std::thread first(application, 0);
    std::thread second(application, 1);
    /* The receive thread: every node but each seventh goes, front first. */
    for (int i = 0; i < NODES; ++i) {
        if (i % 7 == 0) continue;
        std::lock_guard<std::mutex> lock(subscriberArea);
        PRESPsReaderQueueGroupSampleList_removeSample(&list, &elements[i].node);
    }
    first.join();
    second.join();
    EXPECT_NE(iterators[0], iterators[1]);
    for (int i = 0; i < 2; ++i) {
        ASSERT_FALSE(visited[i].empty()) << "thread " << i;
        for (size_t k = 1; k < visited[i].size(); ++k) {
            ASSERT_LT(visited[i][k - 1], visited[i][k]) << "thread " << i << " step " << k;
        }
        /* Every kept node is seen: the walk never skipped past one. */
        size_t kept = 0;
        for (int id : visited[i]) kept += (id % 7 == 0) ? 1 : 0;
        EXPECT_EQ(static_cast<size_t>((NODES + 6) / 7), kept) << "thread " << i;
    }
    EXPECT_EQ(0, REDAInlineList_getSize(&list.iteratorList));
    EXPECT_EQ((NODES + 6) / 7, REDAInlineList_getSize(&list.mainList));
}

}  // namespace
