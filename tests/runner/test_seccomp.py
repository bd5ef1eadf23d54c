"""The seccomp filter, worked through as the kernel would run it, for each
machine it is packed for: what it refuses, what it lets through, and that it
is packed as bubblewrap reads it."""
import struct
import unittest

from runner import seccomp

X86_64, I386, AARCH64 = 0xC000003E, 0x40000003, 0xC00000B7
ALLOWED = seccomp.RET_ALLOW
AGAIN = seccomp.RET_ERRNO | seccomp.EAGAIN
NO_SUCH_CALL = seccomp.RET_ERRNO | seccomp.ENOSYS
# The flags that glibc's pthread_create gives clone, and those of its fork.
THREAD_FLAGS = 0x003D0F00
FORK_FLAGS = 0x01200011
VFORK_FLAGS = 0x00004111  # posix_spawn's: CLONE_VM | CLONE_VFORK | SIGCHLD


class Filter(unittest.TestCase):
    def verdicts(self, machine: str, arch: int, calls):
        program = seccomp.instructions(machine)
        return [seccomp.run(program, number, arch, flags) for number, flags in calls]

    def test_on_x86_64_only_threads_start(self):
        self.assertEqual(
            self.verdicts("x86_64", X86_64, [(57, 0), (58, 0), (56, FORK_FLAGS),
                                             (56, VFORK_FLAGS), (56, THREAD_FLAGS), (435, 0),
                                             (0, 0), (1, 0), (59, 0), (60, 0)]),
            [AGAIN, AGAIN, AGAIN, AGAIN, ALLOWED, NO_SUCH_CALL, ALLOWED, ALLOWED, ALLOWED,
             ALLOWED])

    def test_the_other_abis_of_x86_64_are_held_too(self):
        # i386 by int 0x80: fork, vfork, clone, clone3, then read; x32: fork.
        self.assertEqual(
            self.verdicts("x86_64", I386, [(2, 0), (190, 0), (120, FORK_FLAGS),
                                           (120, THREAD_FLAGS), (435, 0), (3, 0)]),
            [AGAIN, AGAIN, AGAIN, ALLOWED, NO_SUCH_CALL, ALLOWED])
        self.assertEqual(self.verdicts("x86_64", X86_64, [(0x40000000 | 57, 0)]), [NO_SUCH_CALL])

    def test_on_aarch64_clone_is_the_only_way(self):
        self.assertEqual(
            self.verdicts("aarch64", AARCH64, [(220, FORK_FLAGS), (220, THREAD_FLAGS), (435, 0),
                                               (63, 0)]),
            [AGAIN, ALLOWED, NO_SUCH_CALL, ALLOWED])

    def test_an_abi_it_has_no_numbers_for_ends_the_process(self):
        self.assertEqual(self.verdicts("aarch64", X86_64, [(0, 0)]), [seccomp.RET_KILL_PROCESS])
        self.assertEqual(self.verdicts("x86_64", 0x40000028, [(0, 0)]),  # 32-bit ARM
                         [seccomp.RET_KILL_PROCESS])

    def test_every_jump_lands_in_the_program_and_every_path_returns(self):
        for machine in ("x86_64", "aarch64"):
            program = seccomp.instructions(machine)
            for at, (code, true, false, _) in enumerate(program):
                if code in (seccomp.JEQ_K, seccomp.JGE_K, seccomp.JSET_K):
                    self.assertLess(at + 1 + max(true, false), len(program), (machine, at))
            self.assertEqual(program[-1][0], seccomp.RET_K)

    def test_it_is_packed_as_struct_sock_filter(self):
        program = seccomp.instructions("x86_64")
        packed = seccomp.packed("x86_64")
        self.assertEqual(len(packed), 8 * len(program))
        self.assertEqual(struct.unpack_from("=HBBI", packed, 8), program[1])
        self.assertLessEqual(len(program), 4096)  # the kernel's BPF_MAXINSNS


if __name__ == "__main__":
    unittest.main()
