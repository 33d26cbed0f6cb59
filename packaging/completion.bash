# Completion of zelk-install's command line in bash, through bash-completion: the options; the
# directories after an option that takes one, and after the directory of --check, which takes
# more; the files, and - for standard input, after an option that takes a file.

_zelk_install()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --report | --check | --export | --create)
            _filedir -d
            return
            ;;
        --from | --check-json)
            _filedir
            COMPREPLY+=($(compgen -W - -- "$cur"))
            return
            ;;
        --reserve | --help | -h | --version | -V)
            return
            ;;
    esac
    $split && return

    if [[ $cur != -* ]]; then
        local word
        for word in "${words[@]:1:cword-1}"; do
            if [[ $word == --check || $word == --check=* ]]; then
                _filedir -d
                return
            fi
        done
    fi
    COMPREPLY=($(compgen -W '--help --version --report --check --export --create --from
        --reserve --check-json' -- "$cur"))
} &&
    complete -F _zelk_install zelk-install

# ex: filetype=sh
