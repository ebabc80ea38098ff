#include "model/input.h"

#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "model/linestate.h"

static constexpr int TOKLEN = 512; // longest value accepted, in characters, plus one

static std::array<bool, MAX_MACHINES> machnamed; // machines named by some block
static std::array<bool, MAX_MACHINES> bufnamed;  // buffers named by some block

// The reader's position and what the failing item was, for its message.
struct Reader {
    std::FILE *in;
    char *msg;
    int msglen;
    char where[48];   // "machine 3", "buffer block 2", or empty at the top level
    char tok[TOKLEN]; // the text of the last value read
};

static void failure(Reader &rd, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

static void failure(Reader &rd, const char *fmt, ...) {
    int n = 0;
    if (rd.where[0] != '\0')
        n = std::snprintf(rd.msg, rd.msglen, "%s: ", rd.where);
    if (n < 0 || n >= rd.msglen)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(rd.msg + n, rd.msglen - n, fmt, ap);
    va_end(ap);
}

static bool iswhite(int c) { return c != EOF && std::isspace(static_cast<unsigned char>(c)); }

// Skip white space; the next character is left in the stream. False at the end of input.
static bool skipspace(std::FILE *in) {
    int c;
    do
        c = std::getc(in);
    while (iswhite(c));
    if (c == EOF)
        return false;
    std::ungetc(c, in);
    return true;
}

// Whether s (length n) is the start of some number that "%lf" converts: an optional sign, then
// a decimal or hexadecimal significand with an optional exponent, or inf, infinity or nan with
// an optional parenthesised tail.
static bool realprefix(const char *s, int n) {
    int i = 0;
    if (i < n && (s[i] == '+' || s[i] == '-'))
        i++;
    if (i == n)
        return true;
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    if (c == 'i' || c == 'n') {
        const char *word = c == 'i' ? "infinity" : "nan";
        int w = 0;
        while (i < n && word[w] != '\0' &&
               std::tolower(static_cast<unsigned char>(s[i])) == word[w]) {
            i++;
            w++;
        }
        if (i == n)
            return true;
        if (c == 'i' || word[w] != '\0' || s[i] != '(')
            return false;
        for (i++; i < n; i++) {
            if (s[i] == ')')
                return i == n - 1;
            if (!std::isalnum(static_cast<unsigned char>(s[i])) && s[i] != '_')
                return false;
        }
        return true;
    }
    bool hex = false;
    if (s[i] == '0' && i + 1 < n && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    bool digits = false, dot = false;
    for (; i < n; i++) {
        unsigned char d = static_cast<unsigned char>(s[i]);
        if (hex ? std::isxdigit(d) : std::isdigit(d))
            digits = true;
        else if (d == '.' && !dot)
            dot = true;
        else
            break;
    }
    if (i == n)
        return true;
    char e = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    if (!digits || e != (hex ? 'p' : 'e'))
        return false;
    i++;
    if (i < n && (s[i] == '+' || s[i] == '-'))
        i++;
    for (; i < n; i++)
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

// Whether s (length n) is the start of an optionally signed decimal integer.
static bool intprefix(const char *s, int n) {
    int i = 0;
    if (i < n && (s[i] == '+' || s[i] == '-'))
        i++;
    for (; i < n; i++)
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

// Copy for a message the characters of a value that did not convert, and the rest of its
// token, with anything unprintable escaped.
static void quotetoken(std::FILE *in, const char *tok, int n, char *out, int outlen) {
    int o = 0;
    auto put = [&](int c) {
        if (o + 5 >= outlen)
            return;
        if (std::isprint(c))
            out[o++] = static_cast<char>(c);
        else
            o += std::snprintf(out + o, outlen - o, "\\x%02x", c & 0xff);
    };
    for (int i = 0; i < n; i++)
        put(static_cast<unsigned char>(tok[i]));
    int c;
    int extra = 0;
    while ((c = std::getc(in)) != EOF && !iswhite(c) && extra++ < TOKLEN)
        put(c);
    out[o] = '\0';
}

// Take from the stream the longest run of characters that still begins a number: what the
// formatted input conversions consume. Returns its length; the first character that cannot
// belong stays in the stream.
// A value of TOKLEN characters or more gives -1.
static int scannumber(std::FILE *in, bool real, char *tok) {
    int n = 0;
    int c;
    while ((c = std::getc(in)) != EOF) {
        tok[n] = static_cast<char>(c);
        if (!(real ? realprefix(tok, n + 1) : intprefix(tok, n + 1))) {
            std::ungetc(c, in);
            break;
        }
        if (++n == TOKLEN - 1) {
            tok[n] = '\0';
            return -1;
        }
    }
    tok[n] = '\0';
    return n;
}

// Read one pair: a label, discarded, then a value. name is the item's label word, used in
// messages only. Exactly one of ival and rval is set.
static bool readpair(Reader &rd, const char *name, long long *ival, double *rval) {
    if (!skipspace(rd.in)) {
        failure(rd, "end of input before the value of %s", name);
        return false;
    }
    int c;
    while ((c = std::getc(rd.in)) != EOF && !iswhite(c)) {
    }
    if (!skipspace(rd.in)) {
        failure(rd, "end of input before the value of %s", name);
        return false;
    }
    char *tok = rd.tok;
    int n = scannumber(rd.in, rval != nullptr, tok);
    if (n < 0) {
        failure(rd, "%s: a value of %d characters or more is too long", name, TOKLEN - 1);
        return false;
    }
    char *end = tok;
    if (n > 0 && rval)
        *rval = std::strtod(tok, &end);
    else if (n > 0)
        *ival = std::strtoll(tok, &end, 10);
    if (n == 0 || end != tok + n) {
        char shown[80];
        quotetoken(rd.in, tok, n, shown, sizeof shown);
        failure(rd, "%s: expected a number, found \"%s\"", name, shown);
        return false;
    }
    return true;
}

static bool readint(Reader &rd, const char *name, long long *v) {
    return readpair(rd, name, v, nullptr);
}

static bool readreal(Reader &rd, const char *name, double *v) {
    return readpair(rd, name, nullptr, v);
}

// Read a block index and refuse it unless lo <= index <= hi, before anything is stored there.
static bool readindex(Reader &rd, const char *kind, int block, int lo, int hi, int *index) {
    std::snprintf(rd.where, sizeof rd.where, "%s block %d", kind, block);
    long long v;
    if (!readint(rd, kind, &v))
        return false;
    if (v < lo || v > hi) {
        failure(rd, "index %s is outside %d..%d", rd.tok, lo, hi);
        return false;
    }
    *index = static_cast<int>(v);
    std::snprintf(rd.where, sizeof rd.where, "%s %d", kind, *index);
    return true;
}

bool readinput(std::FILE *in, char *msg, int msglen) {
    Reader rd{in, msg, msglen, "", ""};
    machnamed.fill(false);
    bufnamed.fill(false);
    msg[0] = '\0';

    long long n;
    if (!readint(rd, "length", &n))
        return false;
    if (n < 1 || n > MAX_MACHINES - 1) {
        failure(rd, "length: %s is outside 1..%d", rd.tok, MAX_MACHINES - 1);
        return false;
    }
    line.N = static_cast<int>(n);

    for (int block = 1; block <= line.N + 1; block++) {
        int m;
        if (!readindex(rd, "machine", block, 0, line.N, &m))
            return false;
        machnamed[m] = true;
        if (!readreal(rd, "uptimemean", &line.upmean[m]) ||
            !readreal(rd, "uptimesd", &line.upsd[m]) || !readreal(rd, "uptimem3", &line.upm3[m]) ||
            !readreal(rd, "downtimemean", &line.downmean[m]) ||
            !readreal(rd, "downtimesd", &line.downsd[m]) ||
            !readreal(rd, "downtimem3", &line.downm3[m]) ||
            !readreal(rd, "ratemax", &line.vmax[m]) || !readreal(rd, "q", &line.q[m]))
            return false;
    }
    for (int block = 1; block <= line.N; block++) {
        int k;
        if (!readindex(rd, "buffer", block, 1, line.N, &k))
            return false;
        bufnamed[k] = true;
        if (!readreal(rd, "capacity", &line.K[k]))
            return false;
    }

    rd.where[0] = '\0';
    long long seed, nrrun;
    if (!readint(rd, "seed", &seed))
        return false;
    if (seed < INT32_MIN || seed > INT32_MAX) {
        failure(rd, "seed: %s is outside the 32-bit signed range", rd.tok);
        return false;
    }
    line.seed = static_cast<int>(seed);
    if (!readreal(rd, "runlength", &line.runlength) || !readint(rd, "nrrun", &nrrun))
        return false;
    if (nrrun < 1 || nrrun > MAX_RUNS - 1) {
        failure(rd, "nrrun: %s is outside 1..%d", rd.tok, MAX_RUNS - 1);
        return false;
    }
    line.nrrun = static_cast<int>(nrrun);
    return true;
}

bool machinenamed(int i) { return machnamed[i]; }

bool buffernamed(int j) { return bufnamed[j]; }

void input() {
    char msg[INPUT_MSGLEN];
    if (!readinput(stdin, msg, sizeof msg)) {
        std::fprintf(stderr, "fluidline: input: %s\n", msg);
        std::exit(2);
    }
}
