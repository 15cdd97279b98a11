#!/usr/bin/python3
"""Makes the benchmark's media folder in DIR:

    Music/Artist NN/Album NN/NNN Title NNN.mp3   100 albums x 100 tagged tracks
    Photos/IMG_NNNN.jpg                          1,000 real pictures, one folder
    Videos/clip NN.mp4|.mkv                      50 clips of 3 seconds, h264/aac

    bench/server/make-folder.py [--size TRACKS] DIR

--size scales it all (default 10000 tracks): TRACKS/100 albums of 100,
TRACKS/10 pictures in the one folder, TRACKS/200 clips; 100000 makes a
family's library, with a Photos folder of 10,000 children.

One short track is encoded and copied, each copy gets its own ID3 tags; the
pictures come from ffmpeg's test sources in four sizes.  DIR must not exist:
the folder is written beside it and renamed when complete, so a half-made
folder is never taken for a finished one."""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys

from mutagen.id3 import ID3, TALB, TCON, TDRC, TIT2, TPE1, TPE2, TRCK

ALBUMS, TRACKS, PHOTOS, VIDEOS = 100, 100, 1000, 50
GENRES = ["Rock", "Jazz", "Classical", "Pop", "Electronic", "Folk", "Blues", "Hip-Hop"]
# width x height, and how many pictures of that size
PHOTO_SIZES = [("640x480", 400), ("1024x768", 300), ("1920x1080", 200), ("480x640", 100)]


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *args],
                   check=True, timeout=300)


def tag_album(music, seed, album):
    artist = f"Artist {album // 10:02d}"
    title = f"Album {album:02d}"
    # Albums of one artist spread over 100-album folders, so that no folder
    # but Photos grows with the size.
    music = os.path.join(music, f"Part {album // 100:02d}") if ALBUMS > 100 else music
    folder = os.path.join(music, artist, title)
    os.makedirs(folder)
    for track in range(1, TRACKS + 1):
        path = os.path.join(folder, f"{track:03d} Title {track:03d}.mp3")
        shutil.copyfile(seed, path)
        tags = ID3()
        tags.add(TIT2(encoding=3, text=f"Title {album:02d}-{track:03d}"))
        tags.add(TPE1(encoding=3, text=artist))
        tags.add(TPE2(encoding=3, text=artist))
        tags.add(TALB(encoding=3, text=title))
        tags.add(TRCK(encoding=3, text=f"{track}/{TRACKS}"))
        tags.add(TDRC(encoding=3, text=str(1970 + album % 50)))
        tags.add(TCON(encoding=3, text=GENRES[album % len(GENRES)]))
        tags.save(path)


def photos(folder, first, size, count, source):
    ffmpeg("-f", "lavfi", "-i", f"{source}=size={size}:rate=10", "-frames:v", str(count),
           "-q:v", "5", "-start_number", str(first), os.path.join(folder, "IMG_%04d.jpg"))


def video(folder, n):
    ext = "mkv" if n % 5 == 4 else "mp4"
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size=320x240:rate=25:duration=3",
           "-f", "lavfi", "-i", f"sine=frequency={220 + 10 * n}:duration=3",
           "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
           "-c:a", "aac", "-b:a", "64k", "-shortest", "-metadata", f"title=Clip {n:02d}",
           os.path.join(folder, f"clip {n:02d}.{ext}"))


def main():
    global ALBUMS, PHOTOS, VIDEOS
    parser = argparse.ArgumentParser(usage="make-folder.py [--size TRACKS] DIR")
    parser.add_argument("--size", type=int, default=ALBUMS * TRACKS)
    parser.add_argument("dir")
    args = parser.parse_args()
    if args.size < TRACKS or args.size % TRACKS:
        sys.exit(f"--size takes a multiple of {TRACKS}")
    ALBUMS, PHOTOS, VIDEOS = args.size // TRACKS, args.size // 10, max(1, args.size // 200)
    scale = PHOTOS / sum(n for _, n in PHOTO_SIZES)
    sizes = [(size, round(n * scale)) for size, n in PHOTO_SIZES]
    sizes[-1] = (sizes[-1][0], PHOTOS - sum(n for _, n in sizes[:-1]))
    final = os.path.abspath(args.dir)
    if os.path.exists(final):
        sys.exit(f"{final} exists")
    work = final + ".part"
    shutil.rmtree(work, ignore_errors=True)
    music, pics, vids = (os.path.join(work, d) for d in ("Music", "Photos", "Videos"))
    for d in (music, pics, vids):
        os.makedirs(d)
    seed = os.path.join(work, "seed.mp3")
    ffmpeg("-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "libmp3lame", "-b:a", "64k",
           seed)
    jobs = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(6, os.cpu_count() or 2)) as pool:
        first = 1
        sources = ["testsrc2", "testsrc", "testsrc2", "testsrc"]
        for (size, count), source in zip(sizes, sources):
            jobs.append(pool.submit(photos, pics, first, size, count, source))
            first += count
        jobs += [pool.submit(video, vids, n) for n in range(VIDEOS)]
        # mutagen holds the GIL for little of the work: the copies are I/O.
        jobs += [pool.submit(tag_album, music, seed, a) for a in range(ALBUMS)]
        for job in jobs:
            job.result()
    os.remove(seed)
    counts = [sum(len(f) for _, _, f in os.walk(d)) for d in (music, pics, vids)]
    if counts != [ALBUMS * TRACKS, PHOTOS, VIDEOS]:
        sys.exit(f"made {counts} files, expected {[ALBUMS * TRACKS, PHOTOS, VIDEOS]}")
    os.rename(work, final)


if __name__ == "__main__":
    main()
