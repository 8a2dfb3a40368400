#include <string.h>

#include "common/console.h"
#include "common/path.h"
#include "driver/driver.h"
#include "removal/removal.h"

static const int32_t BAD_PATH = -10;
static const int32_t NO_CURRENT_DISK = -2;
static const int32_t NO_CURRENT_DIR = -3;
static const int32_t KEPT_UNSEEN = -4;

// Free bytes in 64 bits; a product too large for that is taken as the most.
static uint64_t free_space_bytes(const AllocInfo &info)
{
    uint64_t bytes;

    if (__builtin_mul_overflow(static_cast<uint64_t>(info.available_units),
                               static_cast<uint64_t>(info.sectors_per_unit), &bytes) ||
        __builtin_mul_overflow(bytes, static_cast<uint64_t>(info.bytes_per_sector), &bytes))
        return UINT64_MAX;
    return bytes;
}

static APIRET read_free_space(ULONG drive, uint64_t *bytes)
{
    AllocInfo info;
    APIRET rc = DosQueryFSInfo(drive, FSIL_ALLOC, &info, sizeof(info));

    if (rc == NO_ERROR)
        *bytes = free_space_bytes(info);
    return rc;
}

static size_t index_of(const char *text, char c, size_t length)
{
    const char *p = strchr(text, c);
    return p != nullptr ? static_cast<size_t>(p - text) : length;
}

// "--help", "-h" and "/?" alone, in any case, ask for the usage screen; a
// directory of such a name is reached as ".\-h".
static bool asks_for_help(const char *argument)
{
    return strcmp(argument, "--HELP") == 0 || strcmp(argument, "-H") == 0 ||
           strcmp(argument, "/?") == 0;
}

// "/" is read as "\", which no OS/2 name holds, so "build/" and "C:/x"
// are the paths typed with backslashes; trailing separators go, but for a
// drive's root ("C:\") and a lone "\".
static void normalize_separators(char *argument)
{
    size_t n = 0;
    for (; argument[n] != '\0'; n++)
        if (argument[n] == '/')
            argument[n] = '\\';
    size_t keep = n >= 2 && argument[1] == ':' ? 3 : 1;
    while (n > keep && argument[n - 1] == '\\')
        argument[--n] = '\0';
}

// "--version" and "-V" alone, in any case; a directory of such a name is
// reached as ".\-V".
static bool asks_for_version(const char *argument)
{
    return strcmp(argument, "--VERSION") == 0 || strcmp(argument, "-V") == 0;
}

// True when text is word, which is given in capitals, but for the case of
// a to z; text itself stays as typed.
static bool is_word(const char *text, const char *word)
{
    for (; *word != '\0'; text++, word++) {
        char c = *text >= 'a' && *text <= 'z' ? static_cast<char>(*text - 'a' + 'A') : *text;
        if (c != *word)
            return false;
    }
    return *text == '\0';
}

// "-n" and "--dry-run", in any case, wherever they stand. A directory of
// such a name is reached as ".\-n", and a pattern so spelt, which holds no
// dot and so matches no file, is the same pattern written "-n." (dots at
// either end cut nothing).
static bool asks_for_dry_run(const char *argument)
{
    return is_word(argument, "-N") || is_word(argument, "--DRY-RUN");
}

// Takes the dry-run words out of the vector, the other arguments keeping
// their order; the count that is left.
static int take_dry_run_words(int argc, char **argv)
{
    int kept = 1;

    for (int i = 1; i < argc; i++) {
        if (asks_for_dry_run(argv[i]))
            run_tally.dry_run = true;
        else
            argv[kept++] = argv[i];
    }
    return kept;
}

// Whatever stayed only because the host could not see what is in use is
// said on standard error, with the host's reason, and ends the run with
// KEPT_UNSEEN; a reason that cannot be read counts as one.
static int32_t warn_of_unseen()
{
    static const char WARNING[] =
        "some entries were kept because the files in use could not all be read: ";
    char text[sizeof(WARNING) + CCHMAXPATH];
    memcpy(text, WARNING, sizeof(WARNING));
    char *why = text + sizeof(WARNING) - 1;
    APIRET rc = query_kept_unseen(why, CCHMAXPATH);
    if (rc == NO_ERROR && why[0] == '\0')
        return 0;
    if (rc != NO_ERROR)
        memcpy(why, "the host gave no reason", sizeof("the host gave no reason"));
    print_warning(text);
    return KEPT_UNSEEN;
}

// The tally and what is left of a dry run's lines.
static void print_tally()
{
    if (run_tally.dry_run) {
        print_count_line(run_tally.files_deleted, " files would be deleted");
        print_count_line(run_tally.dirs_removed, " directories would be removed");
    } else {
        print_count_line(run_tally.files_deleted, " files deleted");
        print_count_line(run_tally.dirs_removed, " directories removed ");
    }
}

void run_command(int argc, char **argv)
{
    if (argc < 2)
        print_usage();

    run_tally = RunTally{};
    open_console();
    argc = take_dry_run_words(argc, argv);
    if (argc < 2)
        print_usage();
    char *argument = argv[1];
    upper_case(argument);
    if (argc == 2 && asks_for_help(argument))
        print_help();
    if (argc == 2 && asks_for_version(argument))
        print_version();
    normalize_separators(argument);
    size_t length = strlen(argument);
    size_t colon = index_of(argument, ':', length);
    size_t backslash = index_of(argument, '\\', length);

    if (colon < length && backslash == length)
        DosExit(EXIT_PROCESS, BAD_PATH);

    ULONG drive;
    if (colon == length) {
        if (DosQueryCurrentDisk(&drive, nullptr) != NO_ERROR)
            DosExit(EXIT_PROCESS, NO_CURRENT_DISK);
    } else {
        // The first character names the drive, whatever it is.
        drive = static_cast<ULONG>(static_cast<unsigned char>(argument[0])) - 64;
    }

    // A dry run changes nothing from here on, and reads no free space.
    if (run_tally.dry_run) {
        if (APIRET rc = begin_dry_run())
            DosExit(EXIT_PROCESS, static_cast<int32_t>(rc));
    }
    uint64_t free_before = 0;
    bool have_before = !run_tally.dry_run && read_free_space(drive, &free_before) == NO_ERROR;

    char target[CCHMAXPATH];
    if (backslash == length) {
        char current[CCHMAXPATH];
        ULONG size = sizeof(current);
        char root[4] = {static_cast<char>(drive + 64), ':', '\\', '\0'};

        if (DosQueryCurrentDir(drive, current, &size) != NO_ERROR)
            DosExit(EXIT_PROCESS, NO_CURRENT_DIR);
        APIRET rc = current[0] == '\0' ? path_join(target, root, argument)
                                       : path_join(target, root, current, "\\", argument);
        if (rc != NO_ERROR)
            DosExit(EXIT_PROCESS, BAD_PATH);
    } else if (path_join(target, argument, "") != NO_ERROR) {
        DosExit(EXIT_PROCESS, BAD_PATH);
    }

    // "X:\" lists the drive's root through "X:".
    if (colon < length && length == 3 && backslash == 2)
        target[2] = '\0';

    // What the last walk left in the target.
    bool kept = false;
    APIRET listed = NO_ERROR;
    if (argc == 2) {
        listed = remove_tree(target, &kept);
    } else {
        for (int i = 2; i < argc; i++)
            listed = remove_matching(target, argv[i], &kept);
    }

    APIRET gone = DosDeleteDir(target);
    if (gone == NO_ERROR) {
        print_line(removed_directory_head(), target);
        run_tally.dirs_removed++;
    } else if (leaves_entry(gone, true) && gone != ERROR_PATH_NOT_FOUND) {
        // 3 for the target says that no directory is there by that path (a
        // component missing, a file, a link): nothing was kept.
        keep_refused(target, strlen(target), "", 0, true, gone, inside_of(listed, kept));
    }
    print_tally();
    int32_t result = warn_of_unseen();
    if (run_tally.dry_run)
        DosExit(EXIT_PROCESS, result);

    uint64_t free_after = 0;
    APIRET rc = read_free_space(drive, &free_after);
    if (rc != NO_ERROR)
        DosExit(EXIT_PROCESS, static_cast<int32_t>(rc));
    // Without a first reading nothing is known to have been gained.
    if (!have_before)
        free_before = free_after;
    if (free_after >= free_before)
        print_free_space_line(false, free_after - free_before, free_after);
    else
        print_free_space_line(true, free_before - free_after, free_after);
    DosExit(EXIT_PROCESS, result);
}
