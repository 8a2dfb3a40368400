// The notation every temporary tree of the tests is made from, on Linux
// (temp_tree.h) as under Windows (tests/win32/tree.h): a list of relative paths,
// parents first; an item ending in the system's separator is a directory,
// any other a file holding a few bytes.
#ifndef SKRUB_TESTS_SUPPORT_TREE_ITEMS_H
#define SKRUB_TESTS_SUPPORT_TREE_ITEMS_H

#include <string>

// Calls make_dir(item without its separator) or make_file(item) for each
// item, in order.
template <typename Items, typename MakeDir, typename MakeFile>
void make_items(const Items &items, char separator, MakeDir make_dir, MakeFile make_file)
{
    for (const std::string &item : items) {
        if (!item.empty() && item.back() == separator)
            make_dir(item.substr(0, item.size() - 1));
        else
            make_file(item);
    }
}

#endif
