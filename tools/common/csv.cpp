/*
 * Reads CSV text in one pass and turns single fields and faults into text. readcsv() walks the
 * bytes with one index, a turn of the outer loop per row and of the inner one per field, and keeps
 * the line number and line start in step with it so that a fault can be placed. The first fault
 * ends the read. csvfield() is the writing side: it quotes so that readcsv() gives the same field
 * back.
 */
#include "csv.h"

namespace common {

namespace {

// The end of the blanks (spaces and tabs) from text[at].
size_t blanks(const std::string &text, size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        at++;
    return at;
}

} // namespace

bool readcsv(const std::string &text, CsvTable &t, CsvError &e, bool blanksbyquotes) {
    t = CsvTable{};
    size_t at = 0, n = text.size();
    size_t linestart = 0; // where the line of text[at] starts, for the columns
    int lineno = 1;
    // pos must lie on the line that linestart marks, as the difference is unsigned: in ab"c the
    // quote at offset 2 gives column 3.
    auto fail = [&](int fault, int line, size_t pos, const char *what) {
        e.fault = fault;
        e.line = line;
        e.column = static_cast<int>(pos - linestart) + 1;
        e.what = what;
        return false;
    };
    while (at < n) {
        std::vector<std::string> row;
        // Noted before the fields are read, as a quoted line end moves lineno on; a fault in this
        // row leaves one more entry here than in rows.
        t.lines.push_back(lineno);
        while (true) { // one field per turn, at its first byte
            std::string field;
            if (blanksbyquotes && blanks(text, at) < n && text[blanks(text, at)] == '"')
                at = blanks(text, at);
            if (at < n && text[at] == '"') {
                int opened = lineno;
                size_t quote = at, openedstart = linestart;
                at++;
                while (true) {
                    if (at == n) {
                        // Line ends inside the field have moved linestart past the opening quote,
                        // so the start of that quote's line is put back for the column.
                        linestart = openedstart;
                        return fail(CSV_UNCLOSED, opened, quote, "a quoted field is not closed");
                    }
                    char c = text[at++];
                    if (c == '"') {
                        if (at < n && text[at] == '"') {
                            field += '"';
                            at++;
                            continue;
                        }
                        break;
                    }
                    if (c == '\n') {
                        lineno++;
                        linestart = at;
                    }
                    field += c;
                }
                if (blanksbyquotes)
                    at = blanks(text, at);
                if (at < n && text[at] == '\r' && at + 1 < n && text[at + 1] == '\n')
                    at++;
                if (at < n && text[at] != ',' && text[at] != '\n')
                    return fail(CSV_AFTERQUOTE, lineno, at, "text after a quoted field");
            } else {
                while (at < n && text[at] != ',' && text[at] != '\n') {
                    if (text[at] == '"')
                        return fail(CSV_STRAYQUOTE, lineno, at,
                                    "a quote inside a field that does not start with one");
                    field += text[at++];
                }
                // The carriage return of a CRLF was taken as field text above; it is dropped only
                // at a line end or the end of the text.
                if (!field.empty() && field.back() == '\r' && (at == n || text[at] == '\n'))
                    field.pop_back();
            }
            row.push_back(std::move(field));
            // After a comma another field is due even at the end of the text: "a," gives two
            // fields, the second empty.
            if (at < n && text[at] == ',') {
                at++;
                continue;
            }
            break; // at a line end or the end of the text
        }
        if (at < n) { // the '\n'
            at++;
            lineno++;
            linestart = at;
        }
        t.rows.push_back(std::move(row));
    }
    return true;
}

std::string csverror(const CsvError &e) {
    return "line " + std::to_string(e.line) + ", column " + std::to_string(e.column) + ": " +
           e.what;
}

std::string csvfield(const std::string &s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string q = "\"";
    for (char c : s)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

} // namespace common
