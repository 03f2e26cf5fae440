from keelson.cli import entry

entry()
