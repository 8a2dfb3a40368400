# bash completion for skrub: the option words, then directories. The first
# argument that is no dry-run word is the directory; kill patterns after it
# are the user's own, and only the dry-run words are offered there.
_skrub()
{
    local cur=${COMP_WORDS[COMP_CWORD]} word have_path=
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i],,}
        [[ $word == -n || $word == --dry-run ]] || have_path=1
    done
    COMPREPLY=()
    if [[ $cur == -* ]]; then
        local words='-n --dry-run'
        # The help and version words count only alone.
        ((COMP_CWORD == 1)) && words+=' --help -h --version -V'
        mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
    elif [[ -z $have_path ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    fi
}
complete -F _skrub skrub
