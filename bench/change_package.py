"""change_package.py OLD NEW COUNT: writes NEW, a later version of the package OLD in which
COUNT entries changed: the program's executable and files spread evenly over the rest, each
with new content that compresses as the old did (its bytes in reverse order), of the same size,
with a new time. Every other entry is copied as it is."""
import sys
import zipfile

old, new, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
with zipfile.ZipFile(old) as source:
    infos = source.infolist()
    step = max(1, len(infos) // count)
    changed = {"Quelmar.exe"} | {infos[i].filename for i in range(step // 2, len(infos), step)}
    changed = set(sorted(changed)[:count]) | {"Quelmar.exe"}
    while len(changed) > count:
        changed.remove(sorted(changed - {"Quelmar.exe"})[0])
    with zipfile.ZipFile(new, "w") as target:
        for info in infos:
            data = source.read(info)
            if info.filename in changed:
                data = data[::-1]
                method = info.compress_type
                info = zipfile.ZipInfo(info.filename, date_time=(2026, 12, 10, 9, 15, 0))
                info.compress_type = method
                info.external_attr = 0o644 << 16
            target.writestr(info, data, compresslevel=6)
print("changed:", " ".join(sorted(changed)))
