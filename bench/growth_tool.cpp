// One load and one save of tovlek.txt in the current directory, as a whole
// process: the unit that is timed against cp.
#include <cstdio>

#include "money/Book.h"

int main() {
    try {
        money::Book b;
        money::LoadBook(b);
        b.cash = money::plusa(b.cash, 1);
        money::SaveBook(b);
    } catch (const platform::Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message.c_str());
        return 1;
    }
    return 0;
}
