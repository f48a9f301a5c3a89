"""What the end-to-end and fault-injection suites share: the program under
test and how it is started (plugin), its log records (records) and the notes
a run prints at its end (notes). A suite puts tests/ on sys.path first:

    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from support import notes, plugin, records
"""
