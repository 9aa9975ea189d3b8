"""python3 convert.py LIBRARY PAGE: writes PAGE.txt and PAGE.url as txtsieve does."""
import ctypes
import sys


class Output(ctypes.Structure):
    # POINTER(c_char), not c_char_p: the pointers must reach txtsieve_output_free.
    _fields_ = [("text", ctypes.POINTER(ctypes.c_char)), ("text_size", ctypes.c_size_t),
                ("links", ctypes.POINTER(ctypes.c_char)), ("links_size", ctypes.c_size_t)]


lib = ctypes.CDLL(sys.argv[1], use_errno=True)
lib.txtsieve_convert.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint, ctypes.c_uint,
                                 ctypes.POINTER(Output)]
lib.txtsieve_convert.restype = ctypes.c_int
lib.txtsieve_output_free.argtypes = [ctypes.POINTER(Output)]
lib.txtsieve_output_free.restype = None
TXTSIEVE_LAYOUT = 16  # the command's own conversion, as txtsieve without --classic

with open(sys.argv[2], "rb") as f:
    page = f.read()
out = Output()
if lib.txtsieve_convert(page, len(page), 0, TXTSIEVE_LAYOUT, ctypes.byref(out)) != 0:
    raise OSError(ctypes.get_errno(), "txtsieve_convert failed")
try:
    with open(sys.argv[2] + ".txt", "wb") as f:
        f.write(ctypes.string_at(out.text, out.text_size))
    with open(sys.argv[2] + ".url", "wb") as f:
        f.write(ctypes.string_at(out.links, out.links_size))
finally:
    lib.txtsieve_output_free(ctypes.byref(out))
