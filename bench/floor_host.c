/* The floor: a native-messaging host that only frames one fixed reply per
 * request (the helper's idle status reply), reading through a 4096-byte buffer
 * and writing each reply with one write. What the pipes and a process start cost. */
#include <stdint.h>
#include <string.h>
#include <unistd.h>

static const char kReply[] =
    "{\"connected\":false,\"event\":\"status\",\"percent\":0,\"ready\":false,"
    "\"running\":false,\"socksPort\":0}";

static char buffer[4096];
static size_t begin, end;

/* Copies n bytes of the input to out (NULL: skips them); 0 at the end of input. */
static int take(char *out, size_t n) {
  while (n > 0) {
    if (begin == end) {
      ssize_t got = read(0, buffer, sizeof buffer);
      if (got <= 0) return 0;
      begin = 0;
      end = (size_t)got;
    }
    size_t step = end - begin < n ? end - begin : n;
    if (out) {
      memcpy(out, buffer + begin, step);
      out += step;
    }
    begin += step;
    n -= step;
  }
  return 1;
}

int main(void) {
  char frame[4 + sizeof kReply - 1];
  const uint32_t size = sizeof kReply - 1;
  for (int i = 0; i < 4; ++i) frame[i] = (char)((size >> (8 * i)) & 0xFF);
  memcpy(frame + 4, kReply, size);
  for (;;) {
    unsigned char header[4];
    if (!take((char *)header, 4)) return 0;
    uint32_t n = (uint32_t)header[0] | (uint32_t)header[1] << 8 | (uint32_t)header[2] << 16 |
                 (uint32_t)header[3] << 24;
    if (n == 0 || n > 65536 || !take(NULL, n)) return 0;
    if (write(1, frame, sizeof frame) != (ssize_t)sizeof frame) return 1;
  }
}
