/* InteropPeer: the independent peer of the interoperation test, a small
 * program on that implementation's public C interface. It is configured
 * by the test through CYCLONEDDS_URI (loopback only, no multicast, the
 * test's peer and participant index) and given on its command line:
 *     InteropPeer <domain> <topic> <type name> <seconds>
 * It creates a participant, one reliable writer and one reliable reader
 * of the test type (InteropType.idl, announced under <type name>) on
 * <topic>, and readers of the builtin participant, publication and
 * subscription topics. It prints one line per event (standard output,
 * flushed at once):
 *     ready <own GUID prefix>
 *     participant <GUID prefix> alive|gone
 *     publication <GUID> <topic> <type>      (a remote one)
 *     subscription <GUID> <topic> <type>     (a remote one)
 *     publication matched <count>            (our writer's matches)
 *     subscription matched <count>           (our reader's matches)
 *     sample <value>
 *     written <value>
 * and reads commands on standard input, one a line: "write <value>".
 * It ends on end of input or after <seconds>, printing "end".
 * Threads: one (everything is polled from the main loop). */
#include "InteropType.h"

#include <dds/dds.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void printPrefix(const dds_guid_t *g)
{
    for (int i = 0; i < 12; ++i) printf("%02x", g->v[i]);
}

static void printGuid(const dds_guid_t *g)
{
    for (int i = 0; i < 16; ++i) printf("%02x", g->v[i]);
}

static int samePrefix(const dds_guid_t *a, const dds_guid_t *b)
{
    return memcmp(a->v, b->v, 12) == 0;
}

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

#define MAX_TAKE 16

static void takeParticipants(dds_entity_t reader, const dds_guid_t *own)
{
    void *buf[MAX_TAKE] = {0};
    dds_sample_info_t info[MAX_TAKE];
    const int n = dds_take(reader, buf, info, MAX_TAKE, MAX_TAKE);
    for (int i = 0; i < n; ++i) {
        const dds_builtintopic_participant_t *p = buf[i];
        if (samePrefix(&p->key, own)) continue;
        printf("participant ");
        printPrefix(&p->key);
        printf(" %s\n", info[i].instance_state == DDS_IST_ALIVE ? "alive" : "gone");
    }
    if (n > 0) dds_return_loan(reader, buf, n);
}

static void takeEndpoints(dds_entity_t reader, const char *kind, const dds_guid_t *own)
{
    void *buf[MAX_TAKE] = {0};
    dds_sample_info_t info[MAX_TAKE];
    const int n = dds_take(reader, buf, info, MAX_TAKE, MAX_TAKE);
    for (int i = 0; i < n; ++i) {
        const dds_builtintopic_endpoint_t *e = buf[i];
        if (!info[i].valid_data || samePrefix(&e->key, own)) continue;
        printf("%s ", kind);
        printGuid(&e->key);
        printf(" %s %s\n", e->topic_name != NULL ? e->topic_name : "-",
               e->type_name != NULL ? e->type_name : "-");
    }
    if (n > 0) dds_return_loan(reader, buf, n);
}

static void takeSamples(dds_entity_t reader)
{
    void *buf[MAX_TAKE] = {0};
    dds_sample_info_t info[MAX_TAKE];
    const int n = dds_take(reader, buf, info, MAX_TAKE, MAX_TAKE);
    for (int i = 0; i < n; ++i) {
        if (info[i].valid_data) printf("sample %u\n", ((const T *)buf[i])->value);
    }
    if (n > 0) dds_return_loan(reader, buf, n);
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s <domain> <topic> <type name> <seconds>\n", argv[0]);
        return 2;
    }
    const dds_domainid_t domain = (dds_domainid_t)strtoul(argv[1], NULL, 10);
    const double limit = strtod(argv[4], NULL);
    setvbuf(stdout, NULL, _IOLBF, 0);

    /* the test type under the name the test gives */
    dds_topic_descriptor_t desc = T_desc;
    desc.m_typename = argv[3];

    const dds_entity_t participant = dds_create_participant(domain, NULL, NULL);
    if (participant < 0) {
        fprintf(stderr, "participant: %s\n", dds_strretcode(participant));
        return 1;
    }
    dds_guid_t own;
    dds_get_guid(participant, &own);
    const dds_entity_t topic = dds_create_topic(participant, &desc, argv[2], NULL, NULL);
    dds_qos_t *qos = dds_create_qos();
    dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_SECS(1));
    dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
    const dds_entity_t writer = dds_create_writer(participant, topic, qos, NULL);
    const dds_entity_t reader = dds_create_reader(participant, topic, qos, NULL);
    dds_delete_qos(qos);
    const dds_entity_t participants =
        dds_create_reader(participant, DDS_BUILTIN_TOPIC_DCPSPARTICIPANT, NULL, NULL);
    const dds_entity_t publications =
        dds_create_reader(participant, DDS_BUILTIN_TOPIC_DCPSPUBLICATION, NULL, NULL);
    const dds_entity_t subscriptions =
        dds_create_reader(participant, DDS_BUILTIN_TOPIC_DCPSSUBSCRIPTION, NULL, NULL);
    if (topic < 0 || writer < 0 || reader < 0 || participants < 0 || publications < 0 ||
        subscriptions < 0) {
        fprintf(stderr, "entities: %d %d %d %d %d %d\n", topic, writer, reader, participants,
                publications, subscriptions);
        dds_delete(participant);
        return 1;
    }
    printf("ready ");
    printPrefix(&own);
    printf("\n");

    const double end = now() + limit;
    uint32_t pubMatched = 0, subMatched = 0;
    char line[256];
    size_t have = 0;
    int open = 1;
    while (open && now() < end) {
        struct pollfd in = {0, POLLIN, 0};
        if (poll(&in, 1, 20) > 0) {
            const ssize_t r = read(0, line + have, sizeof line - 1 - have);
            if (r <= 0) {
                open = 0;
            } else {
                have += (size_t)r;
                line[have] = '\0';
                char *nl;
                while ((nl = strchr(line, '\n')) != NULL) {
                    *nl = '\0';
                    unsigned value = 0;
                    if (sscanf(line, "write %u", &value) == 1) {
                        T sample = {value};
                        const dds_return_t rc = dds_write(writer, &sample);
                        if (rc == DDS_RETCODE_OK) {
                            printf("written %u\n", value);
                        } else {
                            printf("write failed %s\n", dds_strretcode(rc));
                        }
                    }
                    const size_t used = (size_t)(nl + 1 - line);
                    memmove(line, nl + 1, have - used + 1);
                    have -= used;
                }
                if (have == sizeof line - 1) have = 0; /* an overlong line is dropped */
            }
        }
        takeParticipants(participants, &own);
        takeEndpoints(publications, "publication", &own);
        takeEndpoints(subscriptions, "subscription", &own);
        takeSamples(reader);
        dds_publication_matched_status_t pm;
        if (dds_get_publication_matched_status(writer, &pm) == DDS_RETCODE_OK &&
            pm.current_count != pubMatched) {
            pubMatched = pm.current_count;
            printf("publication matched %u\n", pubMatched);
        }
        dds_subscription_matched_status_t sm;
        if (dds_get_subscription_matched_status(reader, &sm) == DDS_RETCODE_OK &&
            sm.current_count != subMatched) {
            subMatched = sm.current_count;
            printf("subscription matched %u\n", subMatched);
        }
    }
    printf("end\n");
    dds_delete(participant);
    return 0;
}
