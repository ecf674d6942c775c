/* A remote writer's and a remote reader's property read back by one worker
 * while another worker re-asserts the endpoint with another partition list
 * each time: each read succeeds and holds one of the two lists whole,
 * whichever the record had at that moment. Threads: the reading worker runs
 * its own thread, beside the facade's event thread. */
#include "PartitionReadWhileChanging.h"
#include "PsServiceRemoteEndpointFixture.h"

namespace {

class PsServiceRemotePartitionReadThreadsTest : public PsServiceRemoteEndpointTest {
protected:
    void SetUp() override
    {
        PsServiceRemoteEndpointTest::SetUp();
        start();
        assertRemoteParticipant();
    }

    /* Runs read on its own worker and thread while assert moves the
     * endpoint between "A,B" and "C" (each change adding the new list's
     * record and removing the old one's), until the changes are done or
     * ten reads failed. read returns the list it copied, or false. */
    template <typename Assert, typename Read>
    void readWhileTheListChanges(Assert assertList, Read read)
    {
        const char *lists[2] = {"A,B", "C"};
        ASSERT_EQ(1, assertList(lists[0]));
        jixtest::readPartitionWhileItChanges(
            factory,
            [&](int change) {
                if (assertList(lists[change % 2]) != 1) return false;
                /* the modify events the re-assertions post */
                if (change % 256 == 0) events();
                return true;
            },
            read);
    }

    /* Reads guid's partition list through get into got and returns the
     * copy through giveBack; false if get failed. Copy is the remote
     * writer's or the remote reader's property copy. */
    template <typename Copy, typename Get, typename GiveBack>
    bool readList(Get get, GiveBack giveBack, const MIGRtpsGuid &guid, REDAWorker *reader,
                  std::string *got)
    {
        char text[64];
        Copy copy;
        std::memset(&copy, 0, sizeof copy);
        copy.property.partitionQosPolicy = {sizeof text, 0, text};
        int reason = 0;
        if (get(service, &reason, &copy, nullptr, &guid, reader) != 1) {
            return false;
        }
        got->assign(text, copy.property.partitionQosPolicy.length);
        giveBack(service, &copy, reader);
        return true;
    }
};

TEST_F(PsServiceRemotePartitionReadThreadsTest, EachWriterReadHoldsOneOfTheListsWhileTheyChange)
{
    WriterAnnouncement w;
    w.p.userDataQosPolicy.length = 0;
    const MIGRtpsGuid guid = remote(0x102);
    readWhileTheListChanges(
        [&](const char *list) {
            std::strcpy(w.partition, list);
            w.p.partitionQosPolicy = {sizeof w.partition, static_cast<uint32_t>(std::strlen(list)),
                                      w.partition};
            return assertWriter(0x102, w);
        },
        [&](REDAWorker *reader, std::string *got) {
            return readList<PRESPsServiceRemoteWriterPropertyCopy>(
                PRESPsService_getRemoteWriterProperty, PRESPsService_returnRemoteWriterProperty,
                guid, reader, got);
        });
}

TEST_F(PsServiceRemotePartitionReadThreadsTest, EachReaderReadHoldsOneOfTheListsWhileTheyChange)
{
    ReaderAnnouncement r;
    char partition[16] = {};
    const MIGRtpsGuid guid = remote(0x204);
    readWhileTheListChanges(
        [&](const char *list) {
            std::strcpy(partition, list);
            r.p.partitionQosPolicy = {sizeof partition, static_cast<uint32_t>(std::strlen(list)),
                                      partition};
            return assertReader(0x204, r);
        },
        [&](REDAWorker *reader, std::string *got) {
            return readList<PRESPsServiceRemoteReaderPropertyCopy>(
                PRESPsService_getRemoteReaderProperty, PRESPsService_returnRemoteReaderProperty,
                guid, reader, got);
        });
}

}  // namespace
