#include "model/input.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "model/fields.h"
#include "model/linestate.h"

static constexpr int TOKLEN = 512; // longest value accepted, in characters, plus one

static std::array<bool, MAX_MACHINES> machnamed; // machines named by some block
static std::array<bool, MAX_MACHINES> bufnamed;  // buffers named by some block

static constexpr int LABELLEN = 64; // characters of a label kept, for comparison and messages

static char warnings[INPUT_MAXWARNINGS][INPUT_MSGLEN]; // the first warnings of the last read
static int nwarnings;                                  // all warnings of the last read

// The reader's position and what the failing item was, for its message.
struct Reader {
    std::FILE *in;
    char *msg;
    int msglen;
    char where[48];   // "machine 3", "buffer block 2", or empty at the top level
    char tok[TOKLEN]; // the text of the last value read
    int readerr;      // errno of a failed read, 0 while the stream reads or ends cleanly
    // The label of the next pair, when it is already read: the rest of a token whose integer
    // value ended before it.
    char label[LABELLEN];
    bool labellong; // the label has more than LABELLEN - 1 characters
    bool pending;   // label holds the next pair's label, which then is not read again
    bool cut;       // the last integer value ended before a '.', 'e', 'E' or 'x' of its token
    // The start of the current line, to tell a report of the program (which opens with the
    // description it ran, then has a line "throughput <mean> stdev <spread>") from a description.
    char head[12];
    int col;
    bool reportline; // a line began with the word "throughput"
};

static constexpr char reportword[] = "throughput";
static constexpr int REPORTWORDLEN = sizeof reportword - 1;

// The next character of the stream; a read error is remembered and ends the input.
static int next(Reader &rd) {
    int c = std::getc(rd.in);
    if (c == EOF && std::ferror(rd.in) && rd.readerr == 0)
        rd.readerr = errno != 0 ? errno : EIO;
    if (c == '\n') {
        rd.col = 0;
    } else if (c != EOF && rd.col <= REPORTWORDLEN) {
        rd.head[rd.col++] = static_cast<char>(c);
        if (rd.col == REPORTWORDLEN + 1 && std::memcmp(rd.head, reportword, REPORTWORDLEN) == 0 &&
            std::isspace(static_cast<unsigned char>(c)))
            rd.reportline = true;
    }
    return c;
}

// Push c back, to be read again.
static void back(Reader &rd, int c) {
    std::ungetc(c, rd.in);
    if (c != '\n' && c != EOF && rd.col > 0)
        rd.col--;
}

static void warning(Reader &rd, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Record one warning "<where>: <what>" of this read.
static void warning(Reader &rd, const char *fmt, ...) {
    if (nwarnings++ >= INPUT_MAXWARNINGS)
        return;
    char *w = warnings[nwarnings - 1];
    int n = 0;
    if (rd.where[0] != '\0')
        n = std::snprintf(w, INPUT_MSGLEN, "%s: ", rd.where);
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(w + n, INPUT_MSGLEN - n, fmt, ap);
    va_end(ap);
}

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
static bool skipspace(Reader &rd) {
    int c;
    do
        c = next(rd);
    while (iswhite(c));
    if (c == EOF)
        return false;
    back(rd, c);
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
static void quotetoken(Reader &rd, const char *tok, int n, char *out, int outlen) {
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
    while ((c = next(rd)) != EOF && !iswhite(c) && extra++ < TOKLEN)
        put(c);
    out[o] = '\0';
}

// Take from the stream the longest run of characters that still begins a number: what the
// formatted input conversions consume. Returns its length; the first character that cannot
// belong stays in the stream.
// A value of TOKLEN characters or more gives -1.
static int scannumber(Reader &rd, bool real, char *tok) {
    int n = 0;
    int c;
    while ((c = next(rd)) != EOF) {
        tok[n] = static_cast<char>(c);
        if (!(real ? realprefix(tok, n + 1) : intprefix(tok, n + 1))) {
            back(rd, c);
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

// Whether label is an item word of a description: a field's label or a block's word, the
// labels the README and the examples use. A label that is one of them and not the word of its
// item is warned of: the items were probably moved.
static bool isitemword(const char *label) {
    for (const BlockWord &b : blockwords)
        if (b.word != nullptr && std::strcmp(label, b.word) == 0)
            return true;
    return findfield(label) != nullptr;
}

// Take the rest of a token, up to the next white space, as the next pair's label; anything
// unprintable in it is kept escaped, for messages.
static void readlabel(Reader &rd) {
    int n = 0, c;
    rd.labellong = false;
    while ((c = next(rd)) != EOF && !iswhite(c)) {
        bool plain = std::isprint(c);
        if (rd.labellong || n + (plain ? 1 : 4) >= LABELLEN)
            rd.labellong = true;
        else if (plain)
            rd.label[n++] = static_cast<char>(c);
        else
            n += std::snprintf(rd.label + n, LABELLEN - n, "\\x%02x", c & 0xff);
    }
    rd.label[n] = '\0';
}

// Read one pair: a label, then a value. The label is discarded, but one that names another
// item is warned of. name is the item's label word. Exactly one of ival and rval is set.
static bool readpair(Reader &rd, const char *name, long long *ival, double *rval) {
    if (rd.pending) {
        rd.pending = false; // the rest of the last integer's token; it names no item
    } else {
        if (!skipspace(rd)) {
            failure(rd, "end of input before the value of %s", name);
            return false;
        }
        readlabel(rd);
        if (!rd.labellong && isitemword(rd.label) && std::strcmp(rd.label, name) != 0)
            warning(rd, "the value of %s is labelled \"%s\"", name, rd.label);
    }
    if (!skipspace(rd)) {
        failure(rd, "end of input before the value of %s", name);
        return false;
    }
    char *tok = rd.tok;
    int n = scannumber(rd, rval != nullptr, tok);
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
        quotetoken(rd, tok, n, shown, sizeof shown);
        failure(rd, "%s: expected a number, found \"%s\"", name, shown);
        return false;
    }
    // An integer written as a fraction, with an exponent or in hexadecimal ends where its
    // digits do: the rest of its token is the next label. Take that label now, to show the
    // value as written.
    rd.cut = false;
    if (ival) {
        int c = next(rd);
        if (c != EOF)
            back(rd, c);
        if (c == '.' || c == 'e' || c == 'E' || c == 'x' || c == 'X') {
            readlabel(rd);
            rd.cut = true;
            rd.pending = true;
        }
    }
    return true;
}

static bool readint(Reader &rd, const char *name, long long *v) {
    return readpair(rd, name, v, nullptr);
}

static bool readreal(Reader &rd, const char *name, double *v) {
    return readpair(rd, name, nullptr, v);
}

// The integer v just read, as the subject of a message: its text, or for a value cut short,
// its token as written and what was read of it.
static void subject(const Reader &rd, long long v, char *out, int outlen) {
    if (!rd.cut)
        std::snprintf(out, outlen, "%s is", rd.tok);
    else
        std::snprintf(out, outlen, "\"%s%s%s\" is not an integer: read as %lld, which is", rd.tok,
                      rd.label, rd.labellong ? "..." : "", v);
}

// Warn of the integer v of item name just read, if its value was cut short. last: it is the
// last item, after which the rest of the text is ignored.
static void cutwarning(Reader &rd, const char *name, long long v, bool last) {
    if (rd.cut)
        warning(rd, "%s: \"%s%s%s\" is not an integer: read as %lld, with \"%s%s\" %s", name,
                rd.tok, rd.label, rd.labellong ? "..." : "", v, rd.label, rd.labellong ? "..." : "",
                last ? "ignored" : "as the next item's label");
}

// Read an integer item and refuse it unless lo <= value <= hi. what is how the range is
// named in the message ("1..99"); with last, it is the description's last item.
static bool readrange(Reader &rd, const char *name, const char *label, long long lo, long long hi,
                      const char *what, bool last, long long *v) {
    if (!readint(rd, label, v))
        return false;
    if (*v < lo || *v > hi) {
        char shown[TOKLEN + LABELLEN + 64];
        subject(rd, *v, shown, sizeof shown);
        failure(rd, "%s%s outside %s", name, shown, what);
        return false;
    }
    cutwarning(rd, label, *v, last);
    return true;
}

// Read a block index and refuse it unless lo <= index <= hi, before anything is stored there.
static bool readindex(Reader &rd, const char *kind, int block, int lo, int hi, int *index) {
    std::snprintf(rd.where, sizeof rd.where, "%s block %d", kind, block);
    char range[32];
    std::snprintf(range, sizeof range, "%d..%d", lo, hi);
    long long v;
    if (!readrange(rd, "index ", kind, lo, hi, range, false, &v))
        return false;
    *index = static_cast<int>(v);
    std::snprintf(rd.where, sizeof rd.where, "%s %d", kind, *index);
    return true;
}

// The fields of block (a FieldBlock) for machine or buffer k, in the table's order. An
// integer is stored only once it is in its range; the last field of the table is the
// description's last item.
static bool readfields(Reader &rd, int block, int k) {
    for (const LineField &f : linefields) {
        if (f.block != block)
            continue;
        if (f.kind == REALFIELD) {
            if (!readreal(rd, f.label, &realslot(f, k)))
                return false;
            continue;
        }
        char name[LABELLEN + 2], range[64];
        std::snprintf(name, sizeof name, "%s: ", f.label);
        fieldrange(f, range, sizeof range);
        long long v;
        if (!readrange(rd, name, f.label, f.lo, f.hi, range, &f == &linefields[NFIELDS - 1], &v))
            return false;
        intslot(f) = static_cast<int>(v);
    }
    return true;
}

// The items of a description, in their order: the head, N+1 machine blocks, N buffer blocks,
// the run settings.
static bool readitems(Reader &rd) {
    if (!readfields(rd, HEADITEM, 0))
        return false;
    for (int kind : {MACHINEBLOCK, BUFFERBLOCK}) {
        const BlockWord &b = blockwords[kind];
        for (int block = 1; block <= line.N + 1 - b.first; block++) {
            int k;
            if (!readindex(rd, b.word, block, b.first, line.N, &k))
                return false;
            (kind == MACHINEBLOCK ? machnamed : bufnamed)[k] = true;
            if (!readfields(rd, kind, k))
                return false;
        }
    }
    rd.where[0] = '\0';
    return readfields(rd, RUNITEMS, 0);
}

bool readinput(std::FILE *in, char *msg, int msglen, const char *name) {
    static Reader rd; // large; one read at a time
    rd = Reader{};
    rd.in = in;
    rd.msg = msg;
    rd.msglen = msglen;
    machnamed.fill(false);
    bufnamed.fill(false);
    nwarnings = 0;
    msg[0] = '\0';
    bool ok = readitems(rd);
    // A description that does not read may be a report given in its place: its first lines are
    // a description (the output factors left out), which the reader takes for one, up to where
    // it stops. Then the rest of it shows a report's line; never waited for at a terminal.
    if (!ok && !rd.reportline && rd.readerr == 0 && !isatty(fileno(in))) {
        constexpr long REPORTSCAN = 1 << 20; // bytes looked through
        for (long k = 0; k < REPORTSCAN && !rd.reportline && next(rd) != EOF; k++) {
        }
    }
    // A stream that fails (a folder, a closed descriptor, a device error) has not ended: what
    // was read of it is not the description.
    if (rd.readerr != 0 || std::ferror(in)) {
        std::snprintf(msg, msglen, "%s: read error: %s", name,
                      std::strerror(rd.readerr != 0 ? rd.readerr : EIO));
        return false;
    }
    if (!ok && rd.reportline) {
        // Its warnings are those of a misread report: not the user's to mend.
        nwarnings = 0;
        std::snprintf(msg, msglen, "this is a report that fluidline wrote, not a line description");
    }
    return ok;
}

bool readmemory(const char *text, std::size_t len, char *msg, int msglen, const char *name) {
    // A stream on memory needs at least one byte to stand on: an empty text is a lone blank,
    // which reads as the same empty description.
    static char blank[] = " ";
    char *buf = len == 0 ? blank : const_cast<char *>(text); // opened to read only
    std::FILE *in = fmemopen(buf, len == 0 ? 1 : len, "r");
    if (!in) {
        std::snprintf(msg, msglen, "%s: read error: %s", name, std::strerror(errno));
        return false;
    }
    bool ok = readinput(in, msg, msglen, name);
    std::fclose(in);
    return ok;
}

bool machinenamed(int i) { return machnamed[i]; }

bool buffernamed(int j) { return bufnamed[j]; }

int inputwarnings() { return nwarnings; }

const char *inputwarning(int k) { return warnings[k]; }

void printinputwarnings(const char *program, const char *file) {
    int shown = nwarnings < INPUT_MAXWARNINGS ? nwarnings : INPUT_MAXWARNINGS;
    for (int k = 0; k < shown; k++)
        std::fprintf(stderr, "%s: warning: %s%s%s\n", program, file ? file : "", file ? ": " : "",
                     warnings[k]);
    if (nwarnings > shown)
        std::fprintf(stderr, "%s: warning: %s%s%d more warnings like these\n", program,
                     file ? file : "", file ? ": " : "", nwarnings - shown);
}

void input(std::FILE *in, const char *name, bool strict) {
    char msg[INPUT_MSGLEN];
    bool ok = readinput(in, msg, sizeof msg, name);
    if (strict && nwarnings > 0) {
        std::fprintf(stderr, "fluidline: input: %s\n", warnings[0]);
        std::exit(2);
    }
    printinputwarnings("fluidline", nullptr);
    if (!ok) {
        std::fprintf(stderr, "fluidline: input: %s\n", msg);
        std::exit(2);
    }
}
