// The words of the program's lines, for every suite that reads a run's
// output (the end-to-end runs on Linux and under Wine, the dry-run checks):
// an entry's line, the tally, and a real run's lines as a dry run words
// them. The core tests spell a few whole lines out as the program must
// print them, and so hold these words to the console's own.
#ifndef SKRUB_TESTS_SUPPORT_LINES_H
#define SKRUB_TESTS_SUPPORT_LINES_H

#include <string>
#include <vector>

const char DELETED_FILE[] = "Deleted File ==> ";
const char REMOVED_DIRECTORY[] = "Removed Directory ==> ";
const char WOULD_DELETE_FILE[] = "Would Delete File ==> ";
const char WOULD_REMOVE_DIRECTORY[] = "Would Remove Directory ==> ";

inline std::string deleted(const std::string &path) { return DELETED_FILE + path; }
inline std::string removed(const std::string &path) { return REMOVED_DIRECTORY + path; }
inline std::string would_delete(const std::string &path) { return WOULD_DELETE_FILE + path; }
inline std::string would_remove(const std::string &path) { return WOULD_REMOVE_DIRECTORY + path; }

// A dry run's line for what would stay, with why: "Would Keep File ==> PATH
// (hidden)". A real run prints none.
const char WOULD_KEEP_FILE[] = "Would Keep File ==> ";
const char WOULD_KEEP_DIRECTORY[] = "Would Keep Directory ==> ";

inline std::string would_keep_file(const std::string &path, const std::string &why)
{
    return WOULD_KEEP_FILE + path + " (" + why + ")";
}
inline std::string would_keep_directory(const std::string &path, const std::string &why)
{
    return WOULD_KEEP_DIRECTORY + path + " (" + why + ")";
}

// A dry run's lines without those for what would stay: what the real run
// then prints, as as_dry_run words it.
inline std::vector<std::string> without_kept(const std::vector<std::string> &dry)
{
    std::vector<std::string> out;
    for (const std::string &line : dry)
        if (line.rfind(WOULD_KEEP_FILE, 0) != 0 && line.rfind(WOULD_KEEP_DIRECTORY, 0) != 0)
            out.push_back(line);
    return out;
}

// The tally's two lines after the count; the directories' line ends in a
// space.
const char FILES_DELETED[] = " files deleted";
const char DIRECTORIES_REMOVED[] = " directories removed ";
const char FILES_WOULD_BE_DELETED[] = " files would be deleted";
const char DIRECTORIES_WOULD_BE_REMOVED[] = " directories would be removed";

inline std::string files_deleted(unsigned long n) { return std::to_string(n) + FILES_DELETED; }
inline std::string directories_removed(unsigned long n)
{
    return std::to_string(n) + DIRECTORIES_REMOVED;
}
inline std::string files_would_be_deleted(unsigned long n)
{
    return std::to_string(n) + FILES_WOULD_BE_DELETED;
}
inline std::string directories_would_be_removed(unsigned long n)
{
    return std::to_string(n) + DIRECTORIES_WOULD_BE_REMOVED;
}

// The free-space line of a real run: "<gained> bytes freed; <available>
// bytes available", gained signed.
const char BYTES_FREED[] = " bytes freed; ";
const char BYTES_AVAILABLE[] = " bytes available";

// A real run's lines as a dry run words them: the verbs changed, the tally
// reworded, the free-space line dropped. A dry run must print exactly these
// for the real run that follows it on an unchanged tree.
inline std::vector<std::string> as_dry_run(const std::vector<std::string> &real)
{
    const std::string file_head = DELETED_FILE, dir_head = REMOVED_DIRECTORY;
    std::vector<std::string> out;
    for (const std::string &line : real) {
        const std::string count = line.substr(0, line.find(' '));
        if (line.rfind(file_head, 0) == 0)
            out.push_back(would_delete(line.substr(file_head.size())));
        else if (line.rfind(dir_head, 0) == 0)
            out.push_back(would_remove(line.substr(dir_head.size())));
        else if (line == count + FILES_DELETED)
            out.push_back(count + FILES_WOULD_BE_DELETED);
        else if (line == count + DIRECTORIES_REMOVED)
            out.push_back(count + DIRECTORIES_WOULD_BE_REMOVED);
    }
    return out;
}

#endif
