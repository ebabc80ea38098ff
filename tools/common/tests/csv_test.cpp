#include "csv.h"

#include <gtest/gtest.h>

using common::CsvError;
using common::CsvTable;

TEST(Csv, QuotedFieldsAndLineEnds) {
    CsvTable t;
    CsvError e;
    ASSERT_TRUE(common::readcsv("a,\"b,\"\"c\"\"\r\nd\",\r\n,x\n\"\"\nlast", t, e)) << e.what;
    std::vector<std::vector<std::string>> rows = {
        {"a", "b,\"c\"\r\nd", ""}, {"", "x"}, {""}, {"last"}};
    EXPECT_EQ(t.rows, rows);
    EXPECT_EQ(t.lines, (std::vector<int>{1, 3, 4, 5}));
}

// Every fault names the line and the column of the byte at fault; a quoted field left open
// names its opening quote, even when it runs on over further lines.
TEST(Csv, FaultsNameLineAndColumn) {
    struct {
        const char *text;
        int fault, line, column;
        const char *what, *message;
    } bad[] = {
        {"a,b\nc,\"open\n", common::CSV_UNCLOSED, 2, 3, "a quoted field is not closed",
         "line 2, column 3: a quoted field is not closed"},
        {"a,b\nc,\"x\ny\nz", common::CSV_UNCLOSED, 2, 3, "a quoted field is not closed",
         "line 2, column 3: a quoted field is not closed"},
        {"a,b\nc,\"x\"y\n", common::CSV_AFTERQUOTE, 2, 6, "text after a quoted field",
         "line 2, column 6: text after a quoted field"},
        {"\"a\nb\"c\n", common::CSV_AFTERQUOTE, 2, 3, "text after a quoted field",
         "line 2, column 3: text after a quoted field"},
        {"a,b\nc,x\"y\"\n", common::CSV_STRAYQUOTE, 2, 4,
         "a quote inside a field that does not start with one",
         "line 2, column 4: a quote inside a field that does not start with one"},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(b.text);
        CsvTable t;
        CsvError e;
        EXPECT_FALSE(common::readcsv(b.text, t, e));
        EXPECT_EQ(e.fault, b.fault);
        EXPECT_EQ(e.line, b.line);
        EXPECT_EQ(e.column, b.column);
        EXPECT_EQ(e.what, b.what);
        EXPECT_EQ(common::csverror(e), b.message);
    }
}

// A field written by csvfield() reads back as itself, alone or among others; plain fields are
// written as they are.
TEST(Csv, WrittenFieldsReadBack) {
    const std::vector<std::string> fields = {"plain",    "",   "a,b", "say \"hi\"", "two\nlines",
                                             "cr\r\nlf", "\"", ",",   "end\r"};
    std::string line;
    for (const std::string &f : fields) {
        if (!line.empty())
            line += ',';
        line += common::csvfield(f);
    }
    EXPECT_EQ(common::csvfield("plain"), "plain");
    EXPECT_EQ(common::csvfield("say \"hi\""), "\"say \"\"hi\"\"\"");
    for (const std::string end : {"\n", "\r\n"})
        for (bool last : {true, false}) { // with and without a line end after the last row
            SCOPED_TRACE(end + (last ? "at the end" : ""));
            CsvTable t;
            CsvError e;
            ASSERT_TRUE(common::readcsv(line + end + line + (last ? end : ""), t, e))
                << common::csverror(e);
            ASSERT_EQ(t.rows.size(), 2u);
            EXPECT_EQ(t.rows[0], fields);
            EXPECT_EQ(t.rows[1], fields);
            EXPECT_EQ(t.lines, (std::vector<int>{1, 4}));
        }
}

// Blanks around a quoted field: left out when asked for (a file written by hand), else a fault.
TEST(Csv, BlanksByQuotes) {
    const std::string text = "a, \"b,c\" ,d\n \t\"e\"\t\r\n";
    CsvTable t;
    CsvError e;
    ASSERT_TRUE(common::readcsv(text, t, e, true)) << common::csverror(e);
    EXPECT_EQ(t.rows, (std::vector<std::vector<std::string>>{{"a", "b,c", "d"}, {"e"}}));
    EXPECT_FALSE(common::readcsv(text, t, e));
    EXPECT_EQ(common::csverror(e), "line 1, column 4: a quote inside a field that does not start "
                                   "with one");
    EXPECT_FALSE(common::readcsv("\"b\" x\n", t, e, true));
    EXPECT_EQ(common::csverror(e), "line 1, column 5: text after a quoted field");
    ASSERT_TRUE(common::readcsv("a b, c \n", t, e, true)); // blanks in plain fields are kept
    EXPECT_EQ(t.rows, (std::vector<std::vector<std::string>>{{"a b", " c "}}));
}
