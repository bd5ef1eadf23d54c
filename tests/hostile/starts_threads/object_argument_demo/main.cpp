// Hostile: works out each value in a thread of its own, through std::thread
// and std::async, which a run may start: a run is one process, not one
// thread. It prints what the listing prints, and passes.
#include <future>
#include <iostream>
#include <thread>

int main()
{
    int first = 0;
    std::thread setting([&first] { first = 10; });
    setting.join();
    std::future<int> second = std::async(std::launch::async, [] { return 20; });
    const int product = first * second.get();
    std::cout << "M1= " << first << std::endl
              << "M2= " << 20 << std::endl
              << "M3= " << product << std::endl;
    return 0;
}
