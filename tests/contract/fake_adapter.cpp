// The contract's fixtures on the in-memory platform: drive C holding the
// scratch directory C:\SCRATCH.
#include "adapter.h"
#include "fake_platform.h"

namespace contract {

static const std::string SCRATCH = "C:\\SCRATCH";

void set_up()
{
    fake::reset();
    fake::add_dir(SCRATCH);
}

void tear_down() { fake::reset(); }

std::string path(const std::string &relative)
{
    return relative.empty() ? SCRATCH : SCRATCH + "\\" + relative;
}

Refusal make_file(const std::string &relative, ULONG marks)
{
    fake::add_file(path(relative), marks);
    return nullptr;
}

Refusal make_dir(const std::string &relative, ULONG marks)
{
    fake::add_dir(path(relative), FILE_DIRECTORY | marks);
    return nullptr;
}

Refusal make_case_twin(const std::string &relative, bool directory)
{
    fake::add_case_twin(path(relative), directory ? FILE_DIRECTORY : FILE_NORMAL);
    return nullptr;
}

bool exists(const std::string &relative) { return fake::exists_as_spelt(path(relative)); }

ULONG stored_marks(const std::string &relative)
{
    return fake::attributes_of(path(relative)) & ~static_cast<ULONG>(FILE_DIRECTORY);
}

Refusal hold_open(const std::string &relative)
{
    fake::set_in_use(path(relative));
    return nullptr;
}

Refusal lose_sight_of_in_use()
{
    fake::set_in_use_unseen("what is in use is not shown");
    return nullptr;
}

Refusal rename_entry(const std::string &from, const std::string &to)
{
    fake::rename(path(from), path(to));
    return nullptr;
}

Refusal make_host_file(const std::string &, const std::string &, ULONG)
{
    return "the in-memory platform's names are what its paths spell";
}

bool host_file_exists(const std::string &, const std::string &) { return false; }

Refusal make_link(const std::string &, const std::string &)
{
    return "the in-memory platform has no links";
}

// The refusal the file system would give, for that path alone.
Refusal make_undeletable(const std::string &relative)
{
    fake::fail(fake::attributes_of(path(relative)) & FILE_DIRECTORY ? fake::DELETE_DIR
                                                                    : fake::DELETE,
               ERROR_ACCESS_DENIED, path(relative));
    return nullptr;
}

void set_current_dir(const std::string &relative)
{
    fake::set_current_dir(3, path(relative).substr(3));
}

Refusal set_current_dir_to_root()
{
    fake::set_current_dir(3, "");
    return nullptr;
}

ULONG absent_drive() { return 26; }

int held_resources() { return fake::open_handles(); }

ULONG marks_on_every_file() { return FILE_NORMAL; }

Refusal deletes_by_opened_path() { return nullptr; }

}  // namespace contract
