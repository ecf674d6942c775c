/* The gathered send of one message through several sockets, against the
 * usual way: copy the pieces into one buffer and sendto once per socket.
 * Loopback only; the receiver is drained after each round in both. */
#include "platform/Socket.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

/* Senders, a receiver on 127.0.0.1 and a message in four pieces. */
class Fixture {
public:
    explicit Fixture(int senderCount) : pieces_(4, std::vector<char>())
    {
        receiver_ = JIXOsapiSocket_create(JIX_OSAPI_SOCKET_KIND_UDPV4);
        // Asks for 4 MiB, far more than one round needs: eight senders with messages of 1132 bytes
        // queue 9056 bytes of payload before the drain.
        const int size = 4 << 20;
        setsockopt(receiver_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        // Port 0 lets the system choose a free port, and the returned number is what the senders
        // must aim at. destination_ is passed to the bind call first, then cleared and filled in
        // as the target address.
        const int port =
            JIXOsapiSocket_bindWithIP(receiver_, &destination_, INADDR_LOOPBACK, 0);
        destination_ = sockaddr_in();
        destination_.sin_family = AF_INET;
        destination_.sin_port = htons(static_cast<uint16_t>(port));
        destination_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < senderCount; ++i) {
            senders_.push_back(JIXOsapiSocket_create(JIX_OSAPI_SOCKET_KIND_UDPV4));
        }
        const int sizes[4] = {20, 24, 64, 1024}; /* header, submessages, data */
        for (int i = 0; i < 4; ++i) {
            pieces_[i].assign(static_cast<size_t>(sizes[i]),
                              static_cast<char>('a' + i));
            buffers_[i].length = sizes[i];
            // Points into the vector's own storage, so pieces_ must not be resized or reassigned
            // after this.
            buffers_[i].pointer = pieces_[i].data();
        }
    }
    ~Fixture()
    {
        for (int fd : senders_) close(fd);
        close(receiver_);
    }
    void drain()
    {
        char sink[2048];
        // Each recv takes one datagram, and 2048 bytes hold the whole 1132-byte message.
        // MSG_DONTWAIT makes recv fail once the queue is empty, which ends the loop instead of
        // blocking.
        while (recv(receiver_, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }

    int receiver_;
    sockaddr_in destination_;
    std::vector<int> senders_;
    std::vector<std::vector<char>> pieces_;
    JIXOsapiSocketGatherBuffer buffers_[4];
};

void BM_GatheredSendMessageN(benchmark::State &state)
{
    Fixture fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const int sent = JIXOsapiSocket_sendMessageN(
            fixture.senders_.data(),
            static_cast<unsigned>(fixture.senders_.size()), nullptr,
            fixture.buffers_, 4, &fixture.destination_,
            sizeof fixture.destination_);
        benchmark::DoNotOptimize(sent);
        // Draining is inside the timed loop here and in the baseline, so both carry the same extra
        // cost per round and the difference between them comes from sending.
        fixture.drain();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_GatheredSendMessageN_Baseline(benchmark::State &state)
{
    Fixture fixture(static_cast<int>(state.range(0)));
    std::vector<char> message;
    for (auto _ : state) {
        // clear keeps the capacity, so after the first round the copy needs no allocation. The
        // pieces are joined once per round, however many sockets follow.
        message.clear();
        for (const JIXOsapiSocketGatherBuffer &buffer : fixture.buffers_) {
            message.insert(message.end(), buffer.pointer,
                           buffer.pointer + buffer.length);
        }
        for (int fd : fixture.senders_) {
            const ssize_t sent =
                sendto(fd, message.data(), message.size(), 0,
                       reinterpret_cast<const sockaddr *>(&fixture.destination_),
                       sizeof fixture.destination_);
            benchmark::DoNotOptimize(sent);
        }
        fixture.drain();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The argument is the number of sending sockets, which shows how each way grows from one socket to
// eight.
BENCHMARK(BM_GatheredSendMessageN)->Arg(1)->Arg(4)->Arg(8);
BENCHMARK(BM_GatheredSendMessageN_Baseline)->Arg(1)->Arg(4)->Arg(8);

}  // namespace
