/* A local writer's or reader's stored property as the service's
 * get-property gives it out, with room for every deep member, and the
 * check that two such read-backs are the same: for the tests that see a
 * failed change leave the endpoint's property as it was.
 *
 * Threads: the test's. Ownership: a read-back owns its buffers; the
 * property's deep members point into them. */
#ifndef TESTS_PRESENTATION_PSSERVICESTOREDPROPERTYTESTSUPPORT_H
#define TESTS_PRESENTATION_PSSERVICESTOREDPROPERTYTESTSUPPORT_H

#include "presentation/PsServiceImpl.h"
#include "presentation/PsServicePropertyAccess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace storedproperty {

/* Property is PRESPsServiceWriterProperty or PRESPsServiceReaderProperty. */
template <typename Property>
struct Stored {
    Property p;
    uint8_t userData[256];
    PRESProperty entries[32];
    char strings[2048];
    char name[PRES_ENTITY_NAME_LENGTH_MAX + 1];
    char roleName[PRES_ENTITY_NAME_LENGTH_MAX + 1];
    uint16_t encapsulations[8]; /* a writer's */
};

/* Gives a writer's read-back room for its encapsulations; a reader has
 * none. */
inline void makeRoomForEncapsulations(Stored<PRESPsServiceWriterProperty> *s)
{
    s->p.encapsulations = {0, 8, s->encapsulations};
}
inline void makeRoomForEncapsulations(Stored<PRESPsServiceReaderProperty> *) {}

inline void forgetEncapsulations(PRESPsServiceWriterProperty *p)
{
    p->encapsulations.entries = nullptr;
}
inline void forgetEncapsulations(PRESPsServiceReaderProperty *) {}

/* The property of endpoint (the service's writer or reader handle) read
 * back through the service; NULL when the read fails (a test failure). */
template <typename Property>
std::unique_ptr<Stored<Property>> readBack(PRESPsService *service, const void *endpoint,
                                           REDAWorker *worker)
{
    auto s = std::make_unique<Stored<Property>>();
    std::memset(s.get(), 0, sizeof *s);
    s->p.userData.maximum = sizeof s->userData;
    s->p.userData.octets = s->userData;
    s->p.propertyList.maximum = sizeof s->entries / sizeof s->entries[0];
    s->p.propertyList.entries = s->entries;
    s->p.propertyList.stringCapacity = sizeof s->strings;
    s->p.propertyList.stringSpace = s->strings;
    s->p.entityName = {s->name, s->roleName};
    makeRoomForEncapsulations(s.get());
    if (PRESPsService_getLocalEndpointProperty(service, &s->p, endpoint, worker) != 1) {
        ADD_FAILURE() << "the endpoint's property cannot be read back";
        return nullptr;
    }
    return s;
}

inline bool sameText(const char *a, const char *b)
{
    return a == nullptr || b == nullptr ? a == b : std::strcmp(a, b) == 0;
}

/* Whether a and b read back the same property: the same octets but for the
 * deep members' pointers into their own buffers, and the same user data,
 * property list, names and (a writer's) encapsulations. */
template <typename Property>
void expectSameStored(const Stored<Property> &a, const Stored<Property> &b)
{
    Property l;
    Property r;
    std::memcpy(&l, &a.p, sizeof l);
    std::memcpy(&r, &b.p, sizeof r);
    for (Property *x : {&l, &r}) {
        x->userData.octets = nullptr;
        x->propertyList.entries = nullptr;
        x->propertyList.stringSpace = nullptr;
        x->entityName = {nullptr, nullptr};
        forgetEncapsulations(x);
    }
    EXPECT_EQ(0, std::memcmp(&l, &r, sizeof l)) << "the scalar members differ";
    EXPECT_EQ(0, PRESSequenceOctet_compare(&a.p.userData, &b.p.userData));
    EXPECT_EQ(0, PRESPropertyQosPolicy_compare(&a.p.propertyList, &b.p.propertyList));
    EXPECT_TRUE(sameText(a.p.entityName.name, b.p.entityName.name));
    EXPECT_TRUE(sameText(a.p.entityName.roleName, b.p.entityName.roleName));
    EXPECT_EQ(0, std::memcmp(a.encapsulations, b.encapsulations, sizeof a.encapsulations));
}

}  // namespace storedproperty

#endif
