# Sourced by scripts/build-windows.sh and scripts/test-windows.sh.
# The DLLs named by the folder's programs and libraries, found where the toolchain and the compiler keep theirs;
# those of Windows itself are not there and stay out.
deploy_dlls() { # the toolchain prefix, the folder to copy into, the PE files to follow
    local dll_dirs=("$1/bin" "$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")" /usr/x86_64-w64-mingw32/lib)
    local into=$2; shift 2
    local queue=("$@") seen=" " f name dir
    while [ ${#queue[@]} -gt 0 ]; do
        f=${queue[0]}; queue=("${queue[@]:1}")
        while read -r name; do
            [ -n "$name" ] || continue
            case "$seen" in *" ${name,,} "*) continue ;; esac
            seen+="${name,,} "
            [ -f "$into/$name" ] && { queue+=("$into/$name"); continue; }
            for dir in "${dll_dirs[@]}"; do
                if [ -f "$dir/$name" ]; then
                    cp "$dir/$name" "$into/"
                    queue+=("$into/$name")
                    break
                fi
            done
        done < <(x86_64-w64-mingw32-objdump -p "$f" | sed -n 's/^\s*DLL Name: //p')
    done
}
