/* link_emulator: a user-space link between two TUN devices, for the
 * link-emulated download benchmark (bench/download/run-link). Every IP packet
 * read from one device is written to the other after the link has carried it:
 * a bottleneck of RATE Mbit/s with a queue of about one bandwidth-delay
 * product (tail drop), random loss with probability LOSS percent, and a delay
 * of half the round-trip time in each direction. Both directions are
 * emulated alike.
 *
 *   link_emulator <tun a> <tun b> <rtt ms> <loss percent> <rate Mbit/s>
 *
 * The devices are made here (IFF_TUN, no packet information), so that the
 * caller can move each into a network namespace of its own and give it
 * addresses; "ready" is printed on stdout once both exist. Runs until killed.
 * Prints the packets carried and dropped per direction when it ends (SIGTERM).
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#define MAX_PACKET 2048
#define SLOTS 16384 /* per direction: the delay line plus the bottleneck queue */

struct packet {
  uint64_t due_ns; /* when it leaves the link */
  uint16_t length;
  unsigned char data[MAX_PACKET];
};

struct direction {
  int from, to;
  struct packet *slots;
  size_t head, count;
  uint64_t free_at_ns; /* when the bottleneck has sent everything it holds */
  unsigned long carried, lost, tail_dropped;
};

static volatile sig_atomic_t stopping;
static void on_signal(int number) { (void)number; stopping = 1; }

static uint64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

static int open_tun(const char *name) {
  int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK);
  if (fd < 0) return -1;
  struct ifreq request;
  memset(&request, 0, sizeof request);
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  if (ioctl(fd, TUNSETIFF, &request) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

/* xorshift64*: uniform in [0, 1) */
static uint64_t random_state = 0x9E3779B97F4A7C15ull;
static double uniform(void) {
  random_state ^= random_state >> 12;
  random_state ^= random_state << 25;
  random_state ^= random_state >> 27;
  return (double)((random_state * 2685821657736338717ull) >> 11) / 9007199254740992.0;
}

static double loss_probability, ns_per_byte;
static uint64_t one_way_ns, queue_limit_ns;

/* Reads every packet waiting on the device into the link (or drops it). */
static void take(struct direction *d) {
  for (;;) {
    unsigned char buffer[MAX_PACKET];
    const ssize_t got = read(d->from, buffer, sizeof buffer);
    if (got <= 0) return;
    const uint64_t now = now_ns();
    const uint64_t start = d->free_at_ns > now ? d->free_at_ns : now;
    if (start - now > queue_limit_ns || d->count == SLOTS) { /* the bottleneck's queue is full */
      d->tail_dropped++;
      continue;
    }
    d->free_at_ns = start + (uint64_t)(ns_per_byte * (double)got);
    if (uniform() < loss_probability) { /* lost on the way: it still used the bottleneck */
      d->lost++;
      continue;
    }
    struct packet *p = &d->slots[(d->head + d->count) % SLOTS];
    p->due_ns = d->free_at_ns + one_way_ns;
    p->length = (uint16_t)got;
    memcpy(p->data, buffer, (size_t)got);
    d->count++;
  }
}

/* Delivers the packets that are due; returns ns until the next one (or -1). */
static int64_t deliver(struct direction *d) {
  const uint64_t now = now_ns();
  while (d->count > 0) {
    struct packet *p = &d->slots[d->head];
    if (p->due_ns > now) return (int64_t)(p->due_ns - now);
    if (write(d->to, p->data, p->length) < 0 && errno != EAGAIN && errno != EIO) perror("link_emulator: write");
    d->carried++;
    d->head = (d->head + 1) % SLOTS;
    d->count--;
  }
  return -1;
}

int main(int argc, char **argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: link_emulator <tun a> <tun b> <rtt ms> <loss percent> <rate Mbit/s>\n");
    return 2;
  }
  const double rtt_ms = atof(argv[3]), loss_percent = atof(argv[4]), rate_mbit = atof(argv[5]);
  if (rtt_ms < 0 || loss_percent < 0 || loss_percent >= 100 || rate_mbit <= 0) {
    fprintf(stderr, "link_emulator: bad figures\n");
    return 2;
  }
  loss_probability = loss_percent / 100.0;
  ns_per_byte = 8000.0 / rate_mbit; /* 8 bits at rate_mbit * 1e6 bit/s, in ns */
  one_way_ns = (uint64_t)(rtt_ms * 1e6 / 2);
  /* A queue of one bandwidth-delay product, at least 100 full packets. */
  const double bdp_ns = rtt_ms * 1e6, hundred_packets_ns = 100 * 1500 * ns_per_byte;
  queue_limit_ns = (uint64_t)(bdp_ns > hundred_packets_ns ? bdp_ns : hundred_packets_ns);
  random_state ^= (uint64_t)getpid() << 17;

  const int a = open_tun(argv[1]), b = open_tun(argv[2]);
  if (a < 0 || b < 0) {
    perror("link_emulator: tun");
    return 1;
  }
  struct direction forward = {a, b, calloc(SLOTS, sizeof(struct packet)), 0, 0, 0, 0, 0, 0};
  struct direction backward = {b, a, calloc(SLOTS, sizeof(struct packet)), 0, 0, 0, 0, 0, 0};
  if (!forward.slots || !backward.slots) return 1;
  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);
  printf("ready\n");
  fflush(stdout);

  while (!stopping) {
    int64_t next = -1;
    const int64_t f = deliver(&forward), r = deliver(&backward);
    if (f >= 0) next = f;
    if (r >= 0 && (next < 0 || r < next)) next = r;
    struct pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    const int64_t wait_ns = next < 0 ? 100000000 : next;
    const struct timespec timeout = {wait_ns / 1000000000, wait_ns % 1000000000};
    if (ppoll(fds, 2, &timeout, NULL) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) take(&forward);
    if (fds[1].revents & POLLIN) take(&backward);
  }
  fprintf(stderr, "link_emulator: %s->%s carried %lu lost %lu queue-dropped %lu; %s->%s carried %lu lost %lu queue-dropped %lu\n",
          argv[1], argv[2], forward.carried, forward.lost, forward.tail_dropped, argv[2], argv[1], backward.carried,
          backward.lost, backward.tail_dropped);
  return 0;
}
