# bash completion for kelv                                 -*- shell-script -*-

_kelv_files() {
    # Directories, and the files whose names end in one of the extensions
    # given; all files when none of those is there, for images named otherwise.
    local cur=$1 ext
    shift
    local -a files=()
    for ext in "$@"; do
        mapfile -t -O ${#files[@]} files < <(compgen -f -X "!*.$ext" -- "$cur")
    done
    if [ ${#files[@]} -eq 0 ]; then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        COMPREPLY+=("${files[@]}")
    fi
    compopt -o filenames 2>/dev/null || :
}

_kelv() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local actions="--status --read-rom --write-rom --read-ram --write-ram --erase-rom
        --erase-ram --get-rom-size --get-ram-size --check --check-save --list --list-backups --batch --camera-photos --gui --help --version"
    local options="--rom --ram -lowspeed -highspeed -longer -default -datapoll -12bit
        -showbbl --device -autosize --dat -nobackup -nocheck -verify -autoname -log -json --out --scale -force --port --listen -nobrowser"
    COMPREPLY=()

    case $prev in
    --rom)
        COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 8" -- "$cur"))
        return
        ;;
    --ram)
        COMPREPLY=($(compgen -W "0 1 2 3" -- "$cur"))
        return
        ;;
    --scale)
        COMPREPLY=($(compgen -W "1 2 3 4 5 6 7 8" -- "$cur"))
        return
        ;;
    --device)
        # The serial numbers of the readers on the bus, as the program lists them
        # for scripts (the text of --list is translated).
        local serials
        serials=$("${COMP_WORDS[0]}" -json --list 2>/dev/null |
            sed -n 's/.*"event":"reader".*"serial":"\([^"]*\)".*/\1/p')
        COMPREPLY=($(compgen -W "$serials" -- "$cur"))
        return
        ;;
    --dat)
        _kelv_files "$cur" dat xml
        return
        ;;
    --port | --listen)
        return
        ;;
    --out | --batch | --gui)
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        compopt -o filenames 2>/dev/null || :
        return
        ;;
    esac

    # The last action on the line counts; the file comes last.
    local i action=
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        --rom | --ram | --device | --dat | --out | --scale) ((i++)) ;;
        --batch)
            action=--batch
            ((i++))
            ;;
        --status | --read-rom | --write-rom | --read-ram | --write-ram | --erase-rom | \
            --erase-ram | --get-rom-size | --get-ram-size | --check | --check-save | --list | --list-backups | \
            --camera-photos | \
            --help | --version)
            action=${COMP_WORDS[i]}
            ;;
        esac
    done

    if [[ $cur != -* ]]; then
        case $action in
        --read-rom | --read-ram)
            _kelv_files "$cur"
            return
            ;;
        --write-rom | --check)
            _kelv_files "$cur" gb gbc sgb
            return
            ;;
        --write-ram | --camera-photos | --check-save)
            _kelv_files "$cur" sav
            return
            ;;
        esac
    fi
    if [ -n "$action" ]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        COMPREPLY=($(compgen -W "$actions $options" -- "$cur"))
    fi
} &&
    complete -F _kelv kelv

# ex: filetype=sh
