import sys

from shapeimport.cli import main

sys.exit(main())
