/* Assignability of two 50-member mutable structures, the test endpoint
 * matching runs for every writer-reader pair, beside the standard
 * alternative for the same question: matching the members by id through a
 * std::unordered_map built per call and comparing name, key flag and type
 * kind of each pair. It should take microseconds. */
#include "cdr/CdrLog.h"
#include "cdr/TypeObjectAssignability.h"
#include "cdr/TypeObjectEquals.h"

#include "../../tests/cdr/TypeObjectBuilder.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kMembers = 50;

/* Members 1..50 of alternating 32-bit integers, strings and doubles; the
 * source lists them in reverse order and shares the string type's id. */
std::vector<TobMember> fiftyMembers(JIXCdrTypeObjectTypeId text, bool reversed)
{
    return tobMixedMembers(kMembers, text, reversed);
}

struct Pair {
    TypeObjectBuilder d{1000};
    TypeObjectBuilder s{2000};
    Pair()
    {
        JIXCdrTypeObjectTypeId dText = d.addString(64, false, 7);
        JIXCdrTypeObjectTypeId sText = s.addString(64, false, 7);
        d.setRoot(
            d.addStruct("Reading", JIX_CDR_TYPE_OBJECT_IS_MUTABLE, fiftyMembers(dText, false)));
        s.setRoot(
            s.addStruct("Reading", JIX_CDR_TYPE_OBJECT_IS_MUTABLE, fiftyMembers(sText, true)));
    }
};

void BM_TypeObjectIsAssignable50Mutable(benchmark::State &state)
{
    Pair pair;
    JIXCdrLog_g_instrumentationMask = 0;
    for (auto _ : state) {
        const int ok = JIXCdrTypeObject_is_assignable(pair.d.get(), pair.s.get());
        if (!ok) state.SkipWithError("not assignable");
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_TypeObjectIsAssignable50Mutable);

/* The standard alternative: hash the source members by id, look each
 * destination member up and compare what a flat description would hold. */
void BM_TypeObjectIsAssignable50Mutable_Baseline(benchmark::State &state)
{
    Pair pair;
    JIXCdrTypeObjectMemberSeq *dSeq = &pair.d.element(1)->_u.structure_type.member;
    JIXCdrTypeObjectMemberSeq *sSeq = &pair.s.element(1)->_u.structure_type.member;
    for (auto _ : state) {
        std::unordered_map<uint32_t, const JIXCdrTypeObjectMember *> byId;
        for (int32_t i = 0; i < JIXCdrTypeObjectMemberSeq_get_length(sSeq); ++i) {
            const JIXCdrTypeObjectMember *m = JIXCdrTypeObjectMemberSeq_get_reference(sSeq, i);
            byId.emplace(m->property.member_id, m);
        }
        int ok = 1;
        for (int32_t i = 0; i < JIXCdrTypeObjectMemberSeq_get_length(dSeq); ++i) {
            const JIXCdrTypeObjectMember *m = JIXCdrTypeObjectMemberSeq_get_reference(dSeq, i);
            auto it = byId.find(m->property.member_id);
            if (it == byId.end()) continue;
            const JIXCdrTypeObjectMember *o = it->second;
            ok &= std::strcmp(m->property.name, o->property.name) == 0 &&
                  m->property.flag == o->property.flag &&
                  m->property.type_id._d == o->property.type_id._d;
        }
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_TypeObjectIsAssignable50Mutable_Baseline);

void BM_TypeObjectEquals50Mutable(benchmark::State &state)
{
    Pair pair;
    TypeObjectBuilder same{2000};
    JIXCdrTypeObjectTypeId text = same.addString(64, false, 7);
    same.setRoot(
        same.addStruct("Reading", JIX_CDR_TYPE_OBJECT_IS_MUTABLE, fiftyMembers(text, true)));
    JIXCdrLog_g_instrumentationMask = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(JIXCdrTypeObject_equals(pair.s.get(), same.get()));
}
BENCHMARK(BM_TypeObjectEquals50Mutable);

}  // namespace
