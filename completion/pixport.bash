# bash completion for pixport                                  -*- shell-script -*-
#
# pixport INPUT OUTPUT [options]: the first word is an image (or any file when no image
# matches), the second any file, and from the third on the options. Options take their value
# in the same word (-a8000, -p/dev/ttyUSB0), so a value is completed as part of the option.

# The options as they are written; the valued ones get no space after them, so the value
# follows in the same word.
_pixport_options=(-a -s -c -t -b -B -b4 -b8 -b24 -b32 -B32 -332 -7 -m8 -r1 -r0 -com -p -bd -k1
                  --preview= --frame= --dither --dither=diffusion --dither=ordered --dither-strength=
                  --colors= --palette= --transparent= --crop= --resize= --fit= --fill=
                  --filter= --frames= --json= --c-source --c-source= --watch)
_pixport_valued=(-a -s -c -com -p -bd --preview= --frame= --dither-strength= --colors= --palette=
                 --transparent= --crop= --resize= --fit= --fill= --filter= --frames= --json=
                 --c-source=)
_pixport_alone=(-h --help --version --list-ports)

# Serial devices for -p: the usual kernel names and udev's links by device id (the links by
# path hold colons, which bash splits words at).
_pixport_serial_devices() {
    local d
    for d in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* /dev/ttyAMA* /dev/rfcomm* /dev/serial/by-id/*; do
        [[ -e $d ]] && printf '%s\n' "$d"
    done
}

# Files and folders starting with $1; with $2 = image, only folders and the names the tool
# reads as an image (ending in "bmp", "png", "jpg", "jpeg" or "gif" in any case).
_pixport_files() {
    local cur=$1 filter=$2 f lower
    local -a all=()
    mapfile -t all < <(compgen -f -- "$cur")
    for f in "${all[@]}"; do
        lower=${f,,}
        if [[ $filter != image || -d $f || $lower == *bmp || $lower == *png || $lower == *jpg ||
              $lower == *jpeg || $lower == *gif ]]; then
            COMPREPLY+=("$f")
        fi
    done
}

# Paths starting with $2, each added to COMPREPLY behind the option $1 in the same word; a
# folder gets its slash, since bash does not take these words for file names.
_pixport_paths_in_word() {
    local option=$1 p
    local -a paths=()
    mapfile -t paths < <(compgen -f -- "$2")
    for p in "${paths[@]}"; do
        [[ -d $p ]] && p+=/
        COMPREPLY+=("$option$p")
    done
}

_pixport() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local i names=0
    COMPREPLY=()
    # Words before the cursor that are not options are the two names.
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -* ]] || ((names++))
    done

    if [[ $cur == -p* && $names -ge 2 ]]; then
        local path=${cur#-p} d
        if [[ /dev/ == "$path"* || $path == /dev/* ]]; then
            while IFS= read -r d; do
                [[ $d == "$path"* ]] && COMPREPLY+=("-p$d")
            done < <(_pixport_serial_devices)
        fi
        # A pseudo-terminal or a link of the user's own: any path.
        ((${#COMPREPLY[@]} == 0)) && _pixport_paths_in_word -p "$path"
        # The -p stays in the word, so these are not file names to bash: a folder and a
        # device alike go on without a space.
        compopt -o nospace 2>/dev/null
        return 0
    fi

    if [[ ($cur == --preview=* || $cur == --frame=* || $cur == --palette=* || $cur == --json=*) && $names -ge 2 ]]; then
        # The file a long option names, completed inside the word as for -p.
        _pixport_paths_in_word "${cur%%=*}=" "${cur#*=}"
        compopt -o nospace 2>/dev/null
        return 0
    fi

    if [[ ($cur == --colors=* || $cur == --transparent=* || $cur == --crop=* || $cur == --resize=* ||
           $cur == --fit=* || $cur == --fill=* || $cur == --frames=*) && $names -ge 2 ]]; then
        # A number: nothing to offer.
        return 0
    fi

    if [[ $cur == --filter=* && $names -ge 2 ]]; then
        mapfile -t COMPREPLY < <(compgen -W "--filter=auto --filter=nearest --filter=smooth" -- "$cur")
        return 0
    fi

    if [[ $cur == -* ]]; then
        if ((COMP_CWORD == 1)); then
            mapfile -t COMPREPLY < <(compgen -W "${_pixport_alone[*]}" -- "$cur")
            return 0
        fi
        if ((names >= 2)); then
            mapfile -t COMPREPLY < <(compgen -W "${_pixport_options[*]}" -- "$cur")
            local v
            if ((${#COMPREPLY[@]} == 1)); then
                for v in "${_pixport_valued[@]}"; do
                    [[ ${COMPREPLY[0]} == "$v" ]] && compopt -o nospace 2>/dev/null
                done
            fi
        fi
        return 0
    fi

    case $names in
        0) _pixport_files "$cur" image
           # A raw input: any file when no image matches.
           ((${#COMPREPLY[@]} == 0)) && _pixport_files "$cur" any ;;
        1) _pixport_files "$cur" any ;;
        *) return 0 ;;
    esac
    # File names: bash quotes them and puts a slash, not a space, after a folder.
    compopt -o filenames 2>/dev/null
    return 0
}
complete -F _pixport pixport pixport.exe
