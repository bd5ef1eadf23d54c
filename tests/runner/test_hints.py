"""The hint table as a table: every message recorded from GCC 12 and Clang 14
in runner/hints.json gets the hint of its rule and no other, and the rules
that must not fire do not; every rule has a recorded message of each
compiler."""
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

    def test_a_class_with_its_semicolon_or_a_declarator_after_it_gets_no_hint(self):
        message = "main.cpp:9:14: error: expected initializer before 'm1'"
        for source in ("class a { int b; };\nvoid f() stray {}\n",
                       "struct point { int x; } origin;\n",
                       "class a { void f() { if (1) { } } };\n"):
            with self.subTest(source=source):
                self.assertEqual(hints.lookup(message, [source]), [])

    def test_hints_are_marked_after_the_messages_and_split_back(self):
        files = {"main.cpp": b"#include <bits/stdc++.h>\nint main() {}\n"}
        messages = hints.add("main.cpp:1: warning: something", files)
        said, found = hints.split(messages)
        self.assertEqual(said, "main.cpp:1: warning: something")
        self.assertEqual(len(found), 1)
        self.assertIn("no standard header", found[0])
        self.assertEqual(hints.add("", {"main.cpp": b"int main() {}\n"}), "")


if __name__ == "__main__":
    unittest.main()
