// A real run's lines as a dry run words them: the verbs changed, the tally
// reworded, the free-space line dropped. A dry run must print exactly these
// for the real run that follows it on an unchanged tree.
#ifndef SKRUB_TESTS_SUPPORT_DRY_LINES_H
#define SKRUB_TESTS_SUPPORT_DRY_LINES_H

#include <string>
#include <vector>

inline std::vector<std::string> as_dry_run(const std::vector<std::string> &real)
{
    std::vector<std::string> out;
    for (const std::string &line : real) {
        std::string count = line.substr(0, line.find(' '));
        if (line.rfind("Deleted File ==> ", 0) == 0)
            out.push_back("Would Delete" + line.substr(7));
        else if (line.rfind("Removed Directory ==> ", 0) == 0)
            out.push_back("Would Remove" + line.substr(7));
        else if (line == count + " files deleted")
            out.push_back(count + " files would be deleted");
        else if (line == count + " directories removed ")
            out.push_back(count + " directories would be removed");
    }
    return out;
}

#endif
