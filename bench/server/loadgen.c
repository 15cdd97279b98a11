/* A SOAP load generator in one process: CONCURRENCY connections (libcurl
 * multi) post the same body to one control URL until REQUESTS answers have
 * come back, each within its timeout.  Connections are kept alive, or with
 * -f each request opens its own, as most control points do.  Prints one line:
 *
 *   requests=M errors=E p50_ms= p90_ms= p99_ms= rps= bytes= bytes_min= bytes_max=
 *
 * where bytes is the mean HTTP body of the good answers.  Errors (transport
 * failures, timeouts, any status but 200) count as answers but not in the
 * latencies.
 *
 *   loadgen -u URL -b BODY_FILE -a SOAPACTION [-c CONCURRENCY] [-n REQUESTS]
 *           [-t TIMEOUT_MS] [-w WARMUP] [-s MAX_SECONDS] [-f]
 */
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* One connection's current request. The write callback reaches it through WRITEDATA and the
   completion loop through PRIVATE; started and bytes must be reset before the handle is added
   again. */
struct slot {
  CURL *easy;
  double started;
  size_t bytes;
};

/* Seconds on the monotonic clock, so that a change of the system time cannot bend a latency or the
   deadline. */
static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* May run several times per answer, so it adds up. Returning anything but the full length would
   make libcurl fail the transfer. */
static size_t count_body(char *data, size_t size, size_t n, void *user) {
  (void)data;
  ((struct slot *)user)->bytes += size * n;
  return size * n;
}

static int by_value(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  /* Yields -1, 0 or 1. A plain difference cast to int would turn most gaps here, fractions of a
     second, into 0. */
  return (x > y) - (x < y);
}

/* Nearest rank in an ascending array: for n = 10 and p = 0.90, 0.9 * 9 + 0.5 = 8.6 picks index 8.
   No samples give 0. */
static double percentile(const double *sorted, long n, double p) {
  if (n == 0) return 0;
  long i = (long)(p * (n - 1) + 0.5);
  return sorted[i];
}

static char *read_file(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  rewind(f);
  char *text = malloc(n + 1);
  if (text && fread(text, 1, n, f) != (size_t)n) {
    free(text);
    text = NULL;
  }
  /* The terminator matters: no POSTFIELDSIZE is set, so libcurl takes the body's length with
     strlen. */
  if (text) text[n] = 0;
  fclose(f);
  return text;
}

int main(int argc, char **argv) {
  const char *url = NULL, *body_file = NULL, *action = NULL;
  long concurrency = 1, requests = 100, timeout_ms = 10000, warmup = 0, max_seconds = 600;
  int opt, fresh = 0;
  while ((opt = getopt(argc, argv, "u:b:a:c:n:t:w:s:f")) != -1) {
    switch (opt) {
      case 'u': url = optarg; break;
      case 'b': body_file = optarg; break;
      case 'a': action = optarg; break;
      case 'c': concurrency = atol(optarg); break;
      case 'n': requests = atol(optarg); break;
      case 't': timeout_ms = atol(optarg); break;
      case 'w': warmup = atol(optarg); break;
      case 's': max_seconds = atol(optarg); break;
      case 'f': fresh = 1; break;
      default: return 2;
    }
  }
  /* atol returns 0 for text that is not a number, so such a -c or -n is refused here too. */
  if (!url || !body_file || !action || concurrency < 1 || requests < 1 || warmup < 0) {
    fprintf(stderr, "usage: loadgen -u URL -b BODY_FILE -a SOAPACTION [-c N] [-n M] [-t MS] [-w W] [-s S] [-f]\n");
    return 2;
  }
  char *body = read_file(body_file);
  if (!body) {
    perror(body_file);
    return 2;
  }
  char soapaction[1024];
  snprintf(soapaction, sizeof soapaction, "SOAPACTION: \"%s\"", action);

  curl_global_init(CURL_GLOBAL_DEFAULT);
  struct curl_slist *headers = NULL;
  headers = curl_slist_append(headers, "Content-Type: text/xml; charset=\"utf-8\"");
  headers = curl_slist_append(headers, soapaction);
  /* An empty value removes the header. Otherwise libcurl may send "Expect: 100-continue" with a
     larger body and wait for the server's go-ahead, which would count as latency. */
  headers = curl_slist_append(headers, "Expect:");

  CURLM *multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, concurrency);
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, concurrency);
  struct slot *slots = calloc(concurrency, sizeof *slots);
  long total = warmup + requests;
  /* Room for the measured answers only; warm-up answers are never stored, so good cannot pass
     requests. */
  double *latency = calloc(requests, sizeof *latency);
  long issued = 0, done = 0, good = 0, errors = 0;
  size_t bytes_sum = 0, bytes_min = (size_t)-1, bytes_max = 0;
  double measure_start = now(), deadline = now() + max_seconds;

  for (long i = 0; i < concurrency; i++) {
    CURL *e = curl_easy_init();
    slots[i].easy = e;
    curl_easy_setopt(e, CURLOPT_URL, url);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    /* libcurl keeps this pointer without copying, as it does the header list, so both are freed
       only after the handles are cleaned up. */
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, count_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &slots[i]);
    curl_easy_setopt(e, CURLOPT_PRIVATE, &slots[i]);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
    if (fresh) {
      curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    }
    /* With -c 8 and five requests in total, three handles are created but never started. */
    if (issued < total) {
      slots[i].started = now();
      slots[i].bytes = 0;
      curl_multi_add_handle(multi, e);
      issued++;
    }
  }

  int running = 1;
  while (done < total && now() < deadline) {
    curl_multi_perform(multi, &running);
    CURLMsg *msg;
    int left;
    while ((msg = curl_multi_info_read(multi, &left))) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL *e = msg->easy_handle;
      struct slot *s;
      curl_easy_getinfo(e, CURLINFO_PRIVATE, (char **)&s);
      long status = 0;
      curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
      double elapsed = now() - s->started;
      /* Warm-up goes by order of completion: with -w 10 the first ten answers to finish are
         dropped, failures included. */
      if (done >= warmup) {
        if (msg->data.result == CURLE_OK && status == 200) {
          latency[good++] = elapsed;
          bytes_sum += s->bytes;
          if (s->bytes < bytes_min) bytes_min = s->bytes;
          if (s->bytes > bytes_max) bytes_max = s->bytes;
        } else {
          if (errors < 3)
            fprintf(stderr, "loadgen: %s, HTTP %ld\n", curl_easy_strerror(msg->data.result), status);
          errors++;
        }
      }
      /* The throughput clock restarts when the last warm-up answer is in. Without warm-up this
         never matches and the initial start time stands. */
      if (++done == warmup) measure_start = now();
      /* Comes after the last use of msg, which does not survive the removal. Removing and adding
         the handle again is what starts its next request. */
      curl_multi_remove_handle(multi, e);
      if (issued < total) {
        s->started = now();
        s->bytes = 0;
        curl_multi_add_handle(multi, e);
        issued++;
      }
    }
    /* Waits for socket activity, but at most 100 ms, so that the deadline is checked even when the
       server is silent. */
    if (done < total) curl_multi_poll(multi, NULL, 0, 100, NULL);
  }
  double wall = now() - measure_start;
  /* Answers past the warm-up, failed ones included. With 10 warm-up and 100 measured requests,
     stopping at 60 done gives 50 measured and adds 50 errors. */
  long measured = done > warmup ? done - warmup : 0;
  /* answers that never came before the deadline */
  if (done < total) errors += total - (done > warmup ? done : warmup);

  qsort(latency, good, sizeof *latency, by_value);
  printf("requests=%ld errors=%ld p50_ms=%.3f p90_ms=%.3f p99_ms=%.3f rps=%.1f bytes=%zu bytes_min=%zu "
         "bytes_max=%zu\n",
         measured, errors, percentile(latency, good, 0.50) * 1e3, percentile(latency, good, 0.90) * 1e3,
         percentile(latency, good, 0.99) * 1e3, wall > 0 ? measured / wall : 0.0,
         good ? bytes_sum / good : 0, good ? bytes_min : 0, bytes_max);

  /* After a deadline some transfers may still be running, so each handle leaves the multi before
     it is cleaned up. */
  for (long i = 0; i < concurrency; i++) {
    curl_multi_remove_handle(multi, slots[i].easy);
    curl_easy_cleanup(slots[i].easy);
  }
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  curl_global_cleanup();
  free(latency);
  free(slots);
  free(body);
  return errors ? 1 : 0;
}
