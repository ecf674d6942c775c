/* InteropPeer: the independent peer of the interoperation test, a small
 * program on that implementation's public C interface. It is configured
 * by the test through CYCLONEDDS_URI (loopback only, no multicast, the
 * test's peer and participant index) and given on its command line:
 *     InteropPeer <domain> <topic> <type name> <seconds> [option...]
 * It creates a participant, one writer and one reader of the test type
 * (InteropType.idl's T, B with option "big" or K with option "keyed", or
 * InteropMd5Type.idl's L with options "keyed" and "md5",
 * announced under <type name>) on <topic>, both reliable, keep-all and volatile unless an
 * option says otherwise: "writer-best-effort", "reader-best-effort",
 * "writer-transient-local", "reader-transient-local", "keep-last=<depth>"
 * (both endpoints and the writer's durability service keep the last
 * depth samples of an instance), "lease=<ms>" (the writer's automatic
 * liveliness lease, which the reader requests too), "deadline=<ms>"
 * (offered and requested); and readers of the builtin participant,
 * publication and subscription topics. It prints one line per event (standard output,
 * flushed at once):
 *     ready <own GUID prefix>
 *     participant <GUID prefix> alive|gone
 *     publication <GUID> <topic> <type>      (a remote one)
 *     subscription <GUID> <topic> <type>     (a remote one)
 *     publication matched <count>            (our writer's matches)
 *     subscription matched <count>           (our reader's matches)
 *     sample <value>                         (T)
 *     sample <value> <length> ok|bad         (B: its octets as B says)
 *     keyed <key> alive|disposed|nowriters valid|invalid   (K; the writer
 *                                            does not dispose what it unregisters)
 *     written <value>
 *     burst written <count>                  (after a burst, see below)
 *     writer matches <GUID>...               (on "matches")
 *     reader matches <GUID>...               (on "matches")
 *     liveliness <alive> <not alive>         (our reader's, on each change)
 *     requested deadline missed <total>      (our reader's, on each change)
 *     offered deadline missed <total>        (our writer's, on each change)
 * and reads commands on standard input, one a line: "write <value>", or
 * "burst <first> <count>", which writes count values from first on, one
 * after the other (a write that fails ends the burst with its line), or
 * "length <n>", the octets of each B written from then on (default 0),
 * "matches", the endpoints our writer and reader match now, and with K
 * "dispose <key>" and "unregister <key>" (a write writes key <value>).
 * It ends on end of input or after <seconds>, printing "end".
 * Threads: one (everything is polled from the main loop). */
#include "InteropMd5Type.h"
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

static void printMatches(dds_entity_t writer, dds_entity_t reader)
{
    dds_instance_handle_t handles[MAX_TAKE];
    printf("writer matches");
    int n = dds_get_matched_subscriptions(writer, handles, MAX_TAKE);
    for (int i = 0; i < n && i < MAX_TAKE; ++i) {
        dds_builtintopic_endpoint_t *e = dds_get_matched_subscription_data(writer, handles[i]);
        if (e == NULL) continue;
        printf(" ");
        printGuid(&e->key);
        dds_builtintopic_free_endpoint(e);
    }
    printf("\nreader matches");
    n = dds_get_matched_publications(reader, handles, MAX_TAKE);
    for (int i = 0; i < n && i < MAX_TAKE; ++i) {
        dds_builtintopic_endpoint_t *e = dds_get_matched_publication_data(reader, handles[i]);
        if (e == NULL) continue;
        printf(" ");
        printGuid(&e->key);
        dds_builtintopic_free_endpoint(e);
    }
    printf("\n");
}

static int hasOption(int argc, char **argv, const char *name)
{
    for (int i = 5; i < argc; ++i) {
        if (strcmp(argv[i], name) == 0) return 1;
    }
    return 0;
}

/* The number after "name=" of an option, or fallback without it. */
static long optionValue(int argc, char **argv, const char *name, long fallback)
{
    const size_t n = strlen(name);
    for (int i = 5; i < argc; ++i) {
        if (strncmp(argv[i], name, n) == 0 && argv[i][n] == '=') return strtol(argv[i] + n + 1, NULL, 10);
    }
    return fallback;
}

static int keyed = 0;          /* the type is K, or L with md5 */
static int md5 = 0;            /* the keyed type is L */
static int big = 0;            /* the type is B */
static uint32_t bigLength = 0; /* octets of each B written */

/* An L of key: its tail as InteropType.idl says. */
static L lOf(int32_t key)
{
    L sample;
    memset(&sample, 0, sizeof sample);
    sample.key = key;
    sample.count = 16;
    uint8_t *tail[16] = {&sample.t0,  &sample.t1,  &sample.t2,  &sample.t3,
                         &sample.t4,  &sample.t5,  &sample.t6,  &sample.t7,
                         &sample.t8,  &sample.t9,  &sample.t10, &sample.t11,
                         &sample.t12, &sample.t13, &sample.t14, &sample.t15};
    for (int i = 0; i < 16; ++i) *tail[i] = (uint8_t)((uint32_t)key + (uint32_t)i);
    return sample;
}

/* Whether l's sixteen key octets are those of its key. */
static int tailOfItsKey(const L *l)
{
    const L expected = lOf(l->key);
    return l->t0 == expected.t0 && l->t1 == expected.t1 && l->t2 == expected.t2 &&
           l->t3 == expected.t3 && l->t4 == expected.t4 && l->t5 == expected.t5 &&
           l->t6 == expected.t6 && l->t7 == expected.t7 && l->t8 == expected.t8 &&
           l->t9 == expected.t9 && l->t10 == expected.t10 && l->t11 == expected.t11 &&
           l->t12 == expected.t12 && l->t13 == expected.t13 && l->t14 == expected.t14 &&
           l->t15 == expected.t15;
}

/* A dispose (0) or an unregister (1) of key's instance. */
static dds_return_t endInstance(dds_entity_t writer, int32_t key, int unregister)
{
    if (md5) {
        const L sample = lOf(key);
        return unregister ? dds_unregister_instance(writer, &sample) : dds_dispose(writer, &sample);
    }
    const K sample = {key, {0, 0, NULL, false}};
    return unregister ? dds_unregister_instance(writer, &sample) : dds_dispose(writer, &sample);
}

static int writeValue(dds_entity_t writer, uint32_t value)
{
    if (md5) {
        const L sample = lOf((int32_t)value);
        return dds_write(writer, &sample);
    }
    if (keyed) {
        K sample = {(int32_t)value, {0, 0, NULL, false}};
        return dds_write(writer, &sample);
    }
    if (!big) {
        T sample = {value};
        return dds_write(writer, &sample);
    }
    B sample = {value, {bigLength, bigLength, NULL, false}};
    sample.data._buffer = malloc(bigLength > 0 ? bigLength : 1);
    if (sample.data._buffer == NULL) return DDS_RETCODE_OUT_OF_RESOURCES;
    for (uint32_t i = 0; i < bigLength; ++i) sample.data._buffer[i] = (uint8_t)(value + 7 * i);
    const int rc = dds_write(writer, &sample);
    free(sample.data._buffer);
    return rc;
}

static void takeSamples(dds_entity_t reader)
{
    void *buf[MAX_TAKE] = {0};
    dds_sample_info_t info[MAX_TAKE];
    const int n = dds_take(reader, buf, info, MAX_TAKE, MAX_TAKE);
    for (int i = 0; i < n; ++i) {
        if (keyed) {
            const char *state = info[i].instance_state == DDS_IST_ALIVE ? "alive"
                                : info[i].instance_state == DDS_IST_NOT_ALIVE_DISPOSED
                                    ? "disposed"
                                    : "nowriters";
            int32_t key = ((const K *)buf[i])->key;
            if (md5) {
                /* a key whose tail is not its own prints as -1 */
                key = tailOfItsKey(buf[i]) ? ((const L *)buf[i])->key : -1;
            }
            printf("keyed %d %s %s\n", key, state, info[i].valid_data ? "valid" : "invalid");
            continue;
        }
        if (!info[i].valid_data) continue;
        if (!big) {
            printf("sample %u\n", ((const T *)buf[i])->value);
            continue;
        }
        const B *b = buf[i];
        int ok = 1;
        for (uint32_t k = 0; k < b->data._length && ok; ++k) {
            ok = b->data._buffer[k] == (uint8_t)(b->value + 7 * k);
        }
        printf("sample %u %u %s\n", b->value, b->data._length, ok ? "ok" : "bad");
    }
    if (n > 0) dds_return_loan(reader, buf, n);
}

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: %s <domain> <topic> <type name> <seconds> [option...]\n", argv[0]);
        return 2;
    }
    const dds_domainid_t domain = (dds_domainid_t)strtoul(argv[1], NULL, 10);
    const double limit = strtod(argv[4], NULL);
    setvbuf(stdout, NULL, _IOLBF, 0);

    /* the test type under the name the test gives */
    big = hasOption(argc, argv, "big");
    keyed = hasOption(argc, argv, "keyed");
    md5 = keyed && hasOption(argc, argv, "md5");
    dds_topic_descriptor_t desc = md5 ? L_desc : keyed ? K_desc : big ? B_desc : T_desc;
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
    const long depth = optionValue(argc, argv, "keep-last", 0);
    if (depth > 0) {
        dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, (int32_t)depth);
    } else {
        dds_qset_history(qos, DDS_HISTORY_KEEP_ALL, 0);
    }
    const long lease = optionValue(argc, argv, "lease", 0);
    if (lease > 0) dds_qset_liveliness(qos, DDS_LIVELINESS_AUTOMATIC, DDS_MSECS(lease));
    const long deadline = optionValue(argc, argv, "deadline", 0);
    if (deadline > 0) dds_qset_deadline(qos, DDS_MSECS(deadline));
    /* a write waits up to 10 s for room (a burst to a reader that loses
     * some of it for a while) */
    dds_qset_reliability(qos,
                         hasOption(argc, argv, "writer-best-effort") ? DDS_RELIABILITY_BEST_EFFORT
                                                                     : DDS_RELIABILITY_RELIABLE,
                         DDS_SECS(10));
    dds_qset_durability(qos, hasOption(argc, argv, "writer-transient-local")
                                 ? DDS_DURABILITY_TRANSIENT_LOCAL
                                 : DDS_DURABILITY_VOLATILE);
    /* a transient-local writer keeps all it wrote for late joiners (the
     * durability service's history, which defaults to the last one) */
    dds_qset_durability_service(qos, 0, depth > 0 ? DDS_HISTORY_KEEP_LAST : DDS_HISTORY_KEEP_ALL,
                                depth > 0 ? (int32_t)depth : 0, DDS_LENGTH_UNLIMITED,
                                DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED);
    /* an unregistered instance has no writers left, not disposed */
    dds_qset_writer_data_lifecycle(qos, false);
    if (hasOption(argc, argv, "described")) {
        /* a writer whose policies hold durations with fractions, user data
         * and an ownership strength */
        static const char user[] = "peer user";
        dds_qset_deadline(qos, DDS_MSECS(2500));
        dds_qset_lifespan(qos, DDS_MSECS(3250));
        dds_qset_liveliness(qos, DDS_LIVELINESS_AUTOMATIC, DDS_MSECS(20500));
        dds_qset_ownership_strength(qos, 7);
        dds_qset_userdata(qos, user, sizeof user - 1);
    }
    const dds_entity_t writer = dds_create_writer(participant, topic, qos, NULL);
    dds_qset_reliability(qos,
                         hasOption(argc, argv, "reader-best-effort") ? DDS_RELIABILITY_BEST_EFFORT
                                                                     : DDS_RELIABILITY_RELIABLE,
                         DDS_SECS(1));
    dds_qset_durability(qos, hasOption(argc, argv, "reader-transient-local")
                                 ? DDS_DURABILITY_TRANSIENT_LOCAL
                                 : DDS_DURABILITY_VOLATILE);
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
    int32_t alive = 0, notAlive = 0;
    uint32_t requestedMissed = 0, offeredMissed = 0;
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
                    unsigned value = 0, count = 0;
                    if (sscanf(line, "burst %u %u", &value, &count) == 2) {
                        unsigned done = 0;
                        for (; done < count; ++done) {
                            const dds_return_t rc = writeValue(writer, value + done);
                            if (rc != DDS_RETCODE_OK) {
                                printf("write failed %s\n", dds_strretcode(rc));
                                break;
                            }
                        }
                        printf("burst written %u\n", done);
                    } else if (sscanf(line, "dispose %u", &value) == 1) {
                        const dds_return_t rc = endInstance(writer, (int32_t)value, 0);
                        printf("disposed %u %s\n", value,
                               rc == DDS_RETCODE_OK ? "ok" : dds_strretcode(rc));
                    } else if (sscanf(line, "unregister %u", &value) == 1) {
                        const dds_return_t rc = endInstance(writer, (int32_t)value, 1);
                        printf("unregistered %u %s\n", value,
                               rc == DDS_RETCODE_OK ? "ok" : dds_strretcode(rc));
                    } else if (strcmp(line, "matches") == 0) {
                        printMatches(writer, reader);
                    } else if (sscanf(line, "length %u", &count) == 1) {
                        bigLength = count;
                    } else if (sscanf(line, "write %u", &value) == 1) {
                        const dds_return_t rc = writeValue(writer, value);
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
        dds_liveliness_changed_status_t lc;
        if (dds_get_liveliness_changed_status(reader, &lc) == DDS_RETCODE_OK &&
            ((int32_t)lc.alive_count != alive || (int32_t)lc.not_alive_count != notAlive)) {
            alive = (int32_t)lc.alive_count;
            notAlive = (int32_t)lc.not_alive_count;
            printf("liveliness %d %d\n", alive, notAlive);
        }
        dds_requested_deadline_missed_status_t rd;
        if (dds_get_requested_deadline_missed_status(reader, &rd) == DDS_RETCODE_OK &&
            rd.total_count != requestedMissed) {
            requestedMissed = rd.total_count;
            printf("requested deadline missed %u\n", requestedMissed);
        }
        dds_offered_deadline_missed_status_t od;
        if (dds_get_offered_deadline_missed_status(writer, &od) == DDS_RETCODE_OK &&
            od.total_count != offeredMissed) {
            offeredMissed = od.total_count;
            printf("offered deadline missed %u\n", offeredMissed);
        }
    }
    printf("end\n");
    dds_delete(participant);
    return 0;
}
