"""The hint table as a table: every message recorded from GCC 12 and Clang 14
in runner/hints.json gets the hint of its rule and no other, and the rules
that must not fire do not; every rule has a recorded message of each
compiler, and every case rule its recorded outputs. What a hint reads is cut
to hint_read_kib, and the work of its scans grows with what they read, not
faster: counted, not timed."""
import sys
import unittest

from runner import hints

RULES = [rule["name"] for rule in hints.TABLE["rules"]]


def hint_of(name: str) -> str:
    return next(rule for rule in hints.TABLE["rules"] if rule["name"] == name)["hint"]


class Table(unittest.TestCase):
    def test_each_recorded_message_gets_its_rule_alone(self):
        for recorded in hints.TABLE["recorded"]:
            with self.subTest(compiler=recorded["compiler"], message=recorded["message"][:60]):
                got = hints.lookup(recorded["message"], [recorded.get("source", "")])
                if recorded["rule"] is None:
                    self.assertEqual(got, [])
                    continue
                self.assertEqual(len(got), 1, got)
                if "hint" in recorded:
                    self.assertEqual(got[0], recorded["hint"])
                # The hint is its rule's: its fixed words begin it or end it.
                fixed = hint_of(recorded["rule"]).split("{")[0]
                self.assertTrue(got[0].startswith(fixed) or not fixed, got[0])

    def test_every_rule_is_recorded_from_both_compilers(self):
        for name in RULES:
            compilers = {recorded["compiler"] for recorded in hints.TABLE["recorded"]
                         if recorded["rule"] == name}
            self.assertEqual(compilers, {"GCC 12", "Clang 14"}, name)

    def test_a_header_already_included_gets_no_hint_to_include_it(self):
        message = "main.cpp:6:12: error: 'setw' was not declared in this scope"
        self.assertEqual(hints.lookup(message, ["#include <iomanip>\nint main() {}\n"]), [])
        self.assertEqual(len(hints.lookup(message, ["#include <iostream>\n"])), 1)
        # Only in a comment, it is not included.
        self.assertEqual(len(hints.lookup(message, ["/*\n#include <iomanip>\n*/\n"])), 1)

    def test_a_class_with_its_semicolon_or_a_declarator_after_it_gets_no_hint(self):
        message = "main.cpp:9:14: error: expected initializer before 'm1'"
        for source in ("class a { int b; };\nvoid f() stray {}\n",
                       "struct point { int x; } origin;\n",
                       "class a { void f() { if (1) { } } };\n",
                       "struct point { int x, y; };\nstruct point p = {1, 2}, q = {3, 4};\n",
                       "enum class colour { red, green }\nint main() {}\n",
                       "template <class T, class U> T value{}\nint x;\n",
                       "class a { char c = '}'; int n = 1'000; const char *s = R\"(})\"; };\n"):
            with self.subTest(source=source):
                self.assertEqual(hints.lookup(message, [source]), [])

    def test_the_class_named_is_the_one_defined_not_a_template_parameter(self):
        found = hints.Code("template <class T> struct box\n{\n    T value;\n}\nint x;\n")
        self.assertEqual(found.class_without_semicolon(), {"class": "box", "line": "4"})
        found = hints.Code("class outer::inner\n{\n}\nint x;\n")
        self.assertEqual(found.class_without_semicolon(), {"class": "inner", "line": "3"})

    def test_the_two_rules_on_names_of_std_never_both_fire(self):
        newer, headers = set(hints.TABLE["newer"]), set(hints.TABLE["headers"])
        self.assertEqual(newer & headers, set())
        message = ("main.cpp:8:31: error: 'ssize' is not a member of 'std'; did you mean 'size'?\n"
                   "main.cpp:9:22: error: 'setw' is not a member of 'std'\n")
        got = hints.lookup(message, ["#include <iostream>\n"])
        self.assertEqual(len(got), 2, got)
        self.assertTrue(got[0].startswith("setw is declared in the standard header <iomanip>"))
        self.assertTrue(got[1].startswith("std::ssize came with C++20"))

    def test_an_ambiguous_name_gets_a_hint_only_where_its_own_notes_name_std(self):
        source = "using namespace std;\nint count;\n"
        own = ("main.cpp:9:5: error: reference to 'count' is ambiguous\n"
               "main.cpp:3:19: note: candidates are: 'int b::count'\n"
               "main.cpp:2:19: note:                 'int a::count'\n")
        later = "main.cpp:12:5: error: 'count' is not a member of 'std::count'\n"
        self.assertEqual(hints.lookup(own + later, [source]), [])
        with_std = own + "x.h:4:5: note:                 'int std::count'\n"
        self.assertEqual(len(hints.lookup(with_std, [source])), 1)
        self.assertEqual(hints.lookup(with_std, ["int count;\n"]), [])

    def test_a_private_member_gets_a_hint_only_where_no_definition_has_public(self):
        message = "main.cpp:13:7: error: 'input' is a private member of 'average'"
        without = "class average\n{\n    void input(int);\n};\n"
        self.assertEqual(len(hints.lookup(message, [without])), 1)
        for sources in ([without, "class average\n{\npublic:\n    int a;\n};\n"],
                        ["class average\n{\nprotected:\n    void input(int);\n};\n"],
                        ["class other\n{\n};\n"]):
            with self.subTest(sources=sources):
                self.assertEqual(hints.lookup(message, sources), [])
        template = "main.cpp:5:9: error: 'int box<int>::a' is private within this context"
        self.assertEqual(len(hints.lookup(template, ["template <class T> class box { T a; };"])), 1)

    def test_only_a_file_of_two_bytes_a_letter_is_taken_for_utf16(self):
        text = "#include <iostream>\nint main() {}\n"
        message = "main.cpp:1:2: warning: null character(s) ignored"
        for content, utf16 in ((text.encode("utf-16-le"), True), (text.encode("utf-16-be"), True),
                               (text.encode("utf-16"), True), (text.encode("utf-8"), False),
                               (text.encode() + b"\0\n", False), (b"\0", False), (b"", False)):
            with self.subTest(content=content[:8]):
                got = hints.lookup(message, hints.Sources.of_files({"main.cpp": content}))
                self.assertEqual(len(got), 1 if utf16 else 0, got)

    def test_hints_are_marked_after_the_messages_and_split_back(self):
        files = {"main.cpp": b"#include <bits/stdc++.h>\nint main() {}\n"}
        messages = hints.add("main.cpp:1: warning: something", files)
        said, found = hints.split(messages)
        self.assertEqual(said, "main.cpp:1: warning: something")
        self.assertEqual(len(found), 1)
        self.assertIn("no standard header", found[0])
        self.assertEqual(hints.add("", {"main.cpp": b"int main() {}\n"}), "")


class CaseRules(unittest.TestCase):
    def test_each_recorded_output_gets_its_note_alone(self):
        for recorded in hints.TABLE["recorded_cases"]:
            with self.subTest(printed=recorded["printed"][-40:], source=recorded["source"][:40]):
                files = {"main.cpp": recorded["source"].encode()}
                got = hints.case_notes(recorded["expected"].encode(), recorded["printed"].encode(),
                                       files)
                self.assertEqual(got, [recorded["note"]] if recorded["rule"] else [])

    def test_every_case_rule_is_recorded_firing_and_not(self):
        for rule in hints.TABLE["cases"]:
            rules = [recorded["rule"] for recorded in hints.TABLE["recorded_cases"]]
            self.assertIn(rule["name"], rules)
        self.assertIn(None, rules)

    def test_a_windows_program_s_line_ends_are_its_own(self):
        recorded = hints.TABLE["recorded_cases"][0]
        files = {"main.cpp": recorded["source"].encode()}
        got = hints.case_notes(recorded["expected"].replace("\n", "\r\n").encode(),
                               recorded["printed"].replace("\n", "\r\n").encode(), files, b"\r\n")
        self.assertEqual(got, [recorded["note"]])


def lines_run(work) -> int:
    """How many lines of hints.py run while work does."""
    counted = [0]

    def trace(frame, event, _):
        if frame.f_code.co_filename != hints.__file__:
            return None
        if event == "line":
            counted[0] += 1
        return trace

    sys.settrace(trace)
    try:
        work()
    finally:
        sys.settrace(None)
    return counted[0]


# Messages whose every line matches a rule whose condition does not hold:
# each is looked at, and each must cost no more than a look.
MESSAGES = ("main.cpp:6:12: error: 'setw' was not declared in this scope\n"
            "main.cpp:7:1: error: reference to 'total' is ambiguous\n"
            "main.cpp:8:7: error: 'input' is a private member of 'other'\n"
            "main.cpp:9:7: error: 'int other::a' is private within this context\n"
            "main.cpp:10:2: error: expected ';' after class\n"
            "x.cpp:(.text+0x12): undefined reference to `tools::counter'\n"
            "main.cpp:11:5: error: 'getch' was not declared in this scope\n")
# Sources of the shapes that made the scans of an earlier version
# quadratic, or could make a scan so: each is n times a piece.
HOSTILE = {
    "nested classes": lambda n: "struct a{" * n + "};" * n,
    "unclosed comments": lambda n: "/* " * n,
    "heads with no brace": lambda n: "class a " * n,
    "statics with no end": lambda n: "static " * n,
    "classes without ;": lambda n: "class a { int b; }\n" * n,
    "classes with a label": lambda n: "class other { public: int a; };\n" * n,
    "declarations": lambda n: "int getch " * n,
    "blank lines": lambda n: "\n" * n + "#include <iomanip>\n",
    "open literals": lambda n: "'\"R\"(\n" * n,
    "calls of system": lambda n: "system(\"paused\"); system(x); " * n,
}


class Bounds(unittest.TestCase):
    def test_what_lies_past_the_cut_is_not_read(self):
        pad = "x" * hints.READ_BYTES
        message = "main.cpp:6:12: error: 'setw' was not declared in this scope"
        self.assertEqual(len(hints.lookup(message, [""])), 1)
        self.assertEqual(hints.lookup(pad + "\n" + message, [""]), [])
        header = b"#include <bits/stdc++.h>\n"
        self.assertEqual(len(hints.lookup("", hints.Sources.of_files({"main.cpp": header}))), 1)
        cut = hints.Sources.of_files({"main.cpp": pad.encode() + b"\n" + header})
        self.assertEqual(hints.lookup("", cut), [])
        self.assertEqual([len(code.text) for code in cut.codes], [hints.READ_BYTES])

    def test_a_rule_that_needs_an_absence_says_nothing_of_a_cut_file(self):
        message = "main.cpp:6:12: error: 'setw' was not declared in this scope"
        big = b"int main() {}\n" + b" " * hints.READ_BYTES + b"\n#include <iomanip>\n"
        self.assertEqual(hints.lookup(message, hints.Sources.of_files({"main.cpp": big})), [])
        class_at_cut = b" " * (hints.READ_BYTES - 12) + b"class a { }"
        self.assertEqual(hints.Sources.of_files({"a.h": class_at_cut + b";"})
                         .class_without_semicolon(), None)

    def test_an_open_comment_or_literal_is_one_lexeme_to_its_end(self):
        for text, lexemes in (("/* " * 1000, 1), ("x /* a", 3), ("'a\n" * 1000, 2000),
                              ("\"a\n" * 1000, 2000), ("R\"(" * 1000, 1), ("// a \\\n b", 1)):
            with self.subTest(text=text[:12]):
                self.assertEqual(len(list(hints.LEXEME.finditer(text))), lexemes)

    def test_the_work_of_the_scans_grows_as_what_they_read(self):
        for name, make in HOSTILE.items():
            with self.subTest(source=name):
                small = lines_run(lambda: hints.lookup(MESSAGES * 50, [make(500)]))
                large = lines_run(lambda: hints.lookup(MESSAGES * 200, [make(2000)]))
                # Four times the input: four times the work, and a little more.
                self.assertLess(large, 5 * small, (small, large))


if __name__ == "__main__":
    unittest.main()
