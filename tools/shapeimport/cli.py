"""Command line: parses the arguments and runs one import."""

import argparse
import os
import re
import signal
import sys
import threading

from shapeimport import importer

SOURCES = {"import-twf": "telia_twf", "import-fmo": "telia_fmo"}

# A date, or an RFC 3339 time with its offset.
_VALID_FROM = re.compile(
    r"^\d{4}-\d{2}-\d{2}"
    r"([Tt ]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2}))?$"
)


def _on_sigterm(signum, frame):
    importer.STOPPER.stop("terminated by signal %d" % signum)


def _stop_on_signal():
    """Stops the run when SIGTERM arrives, also while the main thread waits inside
    libpq: the interpreter's C-level handler writes the signal number to the
    wakeup descriptor at once, and a thread that reads it cancels the statement."""
    read_fd, write_fd = os.pipe()
    os.set_blocking(write_fd, False)
    signal.set_wakeup_fd(write_fd, warn_on_full_buffer=False)

    def watch():
        while True:
            data = os.read(read_fd, 64)
            if not data:
                return
            if signal.SIGTERM in data:
                importer.STOPPER.stop("terminated by signal %d" % signal.SIGTERM)

    threading.Thread(target=watch, name="shapeimport-stop", daemon=True).start()
    signal.signal(signal.SIGTERM, _on_sigterm)


def _valid_from(text):
    if not _VALID_FROM.match(text):
        raise argparse.ArgumentTypeError(
            "must be a date (YYYY-MM-DD) or an RFC 3339 time: %r" % text
        )
    return text


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="shapeimport", allow_abbrev=False)
    commands = parser.add_subparsers(dest="command", required=True)
    for name in SOURCES:
        cmd = commands.add_parser(name, allow_abbrev=False)
        cmd.add_argument("shapefile", help="path of the .shp file")
        cmd.add_argument(
            "--refresh",
            action="store_true",
            help="replace every current area of the source with the file's areas",
        )
        cmd.add_argument(
            "--valid-from",
            type=_valid_from,
            default=None,
            help="when the imported areas take effect (default: now)",
        )
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    _stop_on_signal()
    try:
        settings = importer.settings_from_env()
        result = importer.run(
            settings,
            source_type=SOURCES[args.command],
            shp_path=args.shapefile,
            refresh=args.refresh,
            valid_from=args.valid_from,
        )
    except (importer.ImportFailed, importer.Terminated) as err:
        print("shapeimport: %s" % err, file=sys.stderr, flush=True)
        return 1
    print(
        "shapeimport: batch %d completed: %d records, %d created, %d updated, "
        "%d unchanged, %d deleted, %d errors"
        % (
            result.batch_id,
            result.total,
            result.created,
            result.updated,
            result.unchanged,
            result.deleted,
            result.errors,
        ),
        flush=True,
    )
    return 0
