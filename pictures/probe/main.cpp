// The probe of pictures/objects.py, drawn by .ci/check-pictures: a member of
// one byte, the hole after it, a double and a static long. It prints what the
// compiler itself says of them, which the drawing must agree with.
#include <cstddef>
#include <cstdio>

struct probe
{
    char c;
    double d;
    static long s;
};

long probe::s = 5;

int main()
{
    probe p{'x', 2.5};
    std::printf("%zu %zu %zu %zu\n", sizeof probe::s, offsetof(probe, d), sizeof p.d, sizeof p);
    return p.c == 'x' ? 0 : 1;
}
