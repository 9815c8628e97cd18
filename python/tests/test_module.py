"""The Python module against the command and against itself: the same scene
gives the same bytes whichever way its surfaces are given."""
import math
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import surfrender as sr

SOURCE = os.environ.get("SURFRENDER_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
COMMAND = os.environ.get("SURFRENDER_COMMAND")
SCENES = os.path.join(SOURCE, "scenes")


def saddle(kind, grid=16):
    """z = (u^2 - v^2)/4 over [-2, 2]^2, steps exact in binary, as one kind of surface."""
    if kind == "expressions":
        return sr.Surface(x="u", y="v", z="(u*u - v*v)/4", u=(-2, 2), v=(-2, 2), grid=grid)
    if kind == "callables":
        return sr.Surface(x=lambda u, v: u, y=lambda u, v: v, z=lambda u, v: (u * u - v * v) / 4,
                          u=(-2, 2), v=(-2, 2), grid=grid)
    U, V = np.meshgrid(np.linspace(-2, 2, grid + 1), np.linspace(-2, 2, grid + 1), indexing="ij")
    return sr.Surface(U, V, (U * U - V * V) / 4)


def torus(kind):
    """scenes/torus.toml's torus, with its parameters written in."""
    if kind == "expressions":
        return sr.Surface(x="(3 + cos(v))*cos(u)", y="(3 + cos(v))*sin(u)", z="sin(v)",
                          u=(0, "2*pi"), v=(0, "2*pi"), grid=(60, 24))
    return sr.Surface(x=lambda u, v: (3 + np.cos(v)) * np.cos(u),
                      y=lambda u, v: (3 + np.cos(v)) * np.sin(u), z=lambda u, v: np.sin(v),
                      u=(0, "2*pi"), v=(0, "2*pi"), grid=(60, 24))


@pytest.mark.skipif(not COMMAND, reason="SURFRENDER_COMMAND names the command")
@pytest.mark.parametrize("name", ["torus", "tubedome", "saddle", "litsphere", "litspherefull",
                                  "heightsaddle", "heightsaddlefull", "rings"])
def test_scene_file_gives_the_commands_png(tmp_path, name):
    out = tmp_path / "command.png"
    subprocess.run([COMMAND, os.path.join(SCENES, name + ".toml"), "-o", str(out)], check=True)
    picture = sr.load(os.path.join(SCENES, name + ".toml")).render()
    assert picture.to_png() == out.read_bytes()
    picture.save(tmp_path / "module.png")
    assert (tmp_path / "module.png").read_bytes() == out.read_bytes()


@pytest.mark.skipif(not COMMAND, reason="SURFRENDER_COMMAND names the command")
@pytest.mark.parametrize("name,format", [("a.svg", None), ("a.pdf", None), ("a.PDF", None),
                                         ("a.out", "svg")])
def test_vector_files_are_the_commands(tmp_path, name, format):
    out = tmp_path / ("command." + (format or name.split(".")[1]))
    subprocess.run([COMMAND, os.path.join(SCENES, "torus.toml"), "-o", str(out)], check=True)
    picture = sr.load(os.path.join(SCENES, "torus.toml")).render()
    if format:
        picture.save(tmp_path / name, format=format)
    else:
        picture.save(tmp_path / name)
    assert (tmp_path / name).read_bytes() == out.read_bytes()


def test_unknown_formats_are_refused(tmp_path):
    picture = sr.Scene([saddle("callables")]).render()
    with pytest.raises(sr.Error, match=r'no picture format has the extension "\.jpg"'):
        picture.save(tmp_path / "a.jpg")
    with pytest.raises(sr.Error, match='format "gif": png, svg or pdf'):
        picture.save(tmp_path / "a.png", format="gif")
    assert list(tmp_path.iterdir()) == []
    picture.save(tmp_path / "noextension")
    assert (tmp_path / "noextension").read_bytes() == picture.to_png()
    picture.save(tmp_path / "a.svg")  # drawn again from the callables' table
    assert (tmp_path / "a.svg").read_bytes().startswith(b"<?xml")


@pytest.mark.skipif(not COMMAND, reason="SURFRENDER_COMMAND names the command")
def test_set_gives_the_commands_png(tmp_path):
    out = tmp_path / "command.png"
    subprocess.run([COMMAND, os.path.join(SCENES, "torus.toml"), "--set", "a=1.5", "-o", str(out)],
                   check=True)
    scene = sr.load(os.path.join(SCENES, "torus.toml"), set={"a": 1.5})
    assert scene.params["a"] == 1.5
    assert scene.render().to_png() == out.read_bytes()


def numpy_is_libm():
    """numpy's float64 sin and cos give the C library's bits here (its SIMD
    versions on some processors differ in the last place)."""
    t = np.linspace(-7, 7, 1001)
    return all(np.array_equal(f(t), [g(x) for x in t])
               for f, g in ((np.sin, math.sin), (np.cos, math.cos)))


@pytest.mark.parametrize("make,kinds", [
    (saddle, ["expressions", "callables", "data"]),
    pytest.param(torus, ["expressions", "callables"], marks=pytest.mark.skipif(
        not numpy_is_libm(), reason="numpy's sin and cos are not the C library's here")),
])
def test_kinds_of_surface_give_the_same_pixels(make, kinds):
    pictures = {k: sr.Scene([make(k)], background="darkgray",
                            view={"azimuth": "-pi/4", "elevation": -0.9}).render(threads=1)
                for k in kinds}
    first = pictures[kinds[0]]
    assert len(np.unique(first.pixels)) > 2  # something was drawn
    for k in kinds[1:]:
        differ = int((pictures[k].pixels != first.pixels).sum())
        assert differ == 0, f"{k}: {differ} pixels differ from {kinds[0]}"


def test_the_readmes_example_runs(tmp_path, monkeypatch):
    readme = open(os.path.join(SOURCE, "README.md")).read()
    start = readme.index("```python\n", readme.index("## From Python")) + len("```python\n")
    code = readme[start:readme.index("```", start)]
    monkeypatch.chdir(tmp_path)
    exec(compile(code, "README.md", "exec"), {})
    assert (tmp_path / "hill.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def pinched(kind):
    """x = u, y = u v, z = v^2 - u^2: its normal has no length along u = 0, a
    grid line, where the full-colour walk looks beside the grid points."""
    if kind == "expressions":
        return sr.Surface(x="u", y="u*v", z="v*v - u*u", u=(-1, 1), v=(-1, 1), grid=8)
    return sr.Surface(x=lambda u, v: u, y=lambda u, v: u * v, z=lambda u, v: v * v - u * u,
                      u=(-1, 1), v=(-1, 1), grid=8)


@pytest.mark.parametrize("settings,sides", [
    ({}, {"front": {"shade": "light"}}),
    ({}, {"front": {"shade": "z", "ramp": ["blue", "yellow", "red"]}}),
    ({"colours": "full"}, {"front": {"shade": "light", "specular": 0.4}}),
    ({"colours": "full", "colourbar": True},
     {"front": {"shade": "x*z", "ramp": "viridis", "lit": True}}),
    ({"colours": "full", "background": "none"}, {"front": {"shade": "light"}}),
    ({"hidden": "exact"}, {"front": {"ink": "yellow", "outline": "blue"}}),
    ({"hidden": "exact", "colours": "full"}, {"front": {"shade": "light"}}),
])
@pytest.mark.parametrize("make", [saddle, pinched])
def test_shaded_callables_give_the_expressions_pixels(settings, sides, make):
    settings = dict(settings)
    background = settings.pop("background", "black")
    pictures = []
    for kind in ("expressions", "callables"):
        surface = make(kind)
        surface.front = sides["front"]
        pictures.append(sr.Scene([surface], background=background, **settings).render())
    assert pictures[0].channels == pictures[1].channels
    assert pictures[0].pixels.shape == pictures[1].pixels.shape
    if settings.get("colours") == "full":
        assert pictures[0].pixels.shape[2] == (4 if background == "none" else 3)
    assert pictures[0].to_png() == pictures[1].to_png()


def test_threads_do_not_change_the_picture():
    scene = sr.Scene([torus("callables"), saddle("data", 64)])
    assert scene.render(threads=1).to_png() == scene.render(threads=8).to_png()


def test_callables_are_called_once_per_coordinate_with_arrays():
    calls = []

    def coord(which):
        def f(u, v):
            calls.append((which, u.shape, v.shape, u.dtype, threading.get_ident()))
            return u if which == "x" else v if which == "y" else u * v
        return f

    surface = sr.Surface(coord("x"), coord("y"), coord("z"), u=(-1, 1), v=(-1, 1), grid=(3, 5))
    sr.Scene([surface]).render()
    assert sorted(c[0] for c in calls) == ["x", "y", "z"]
    which, ushape, vshape, dtype, _ = calls[0]
    assert ushape == vshape and len(ushape) == 1 and dtype == np.float64
    # Every corner and the four points about every cell centre.
    assert ushape[0] >= 4 * 6 + 4 * 3 * 5
    # With threads=1 the calls come on the caller's thread, in order,
    # surface after surface.
    calls.clear()
    sr.Scene([surface, surface]).render(threads=1)
    assert [c[0] for c in calls] == ["x", "y", "z"] * 2
    assert {c[4] for c in calls} == {threading.get_ident()}


# The callables run on threads of the module's own, each in what the
# caller had set: its context variables and numpy's error state.
def test_callables_run_in_the_callers_context():
    import contextvars
    setting = contextvars.ContextVar("setting", default="unset")
    seen = []

    def looks(u, v):
        seen.append((setting.get(), np.geterr()["divide"]))
        setting.set("changed by the callable")
        return u

    surface = sr.Surface(x=looks, y=looks, z=looks, u=(0, 1), v=(0, 1), grid=4)
    token = setting.set("the caller's")
    try:
        with np.errstate(divide="raise"):
            sr.Scene([surface]).render(threads=3)
        # Each call in a copy of its own: what one sets stays there.
        assert setting.get() == "the caller's"
    finally:
        setting.reset(token)
    assert seen == [("the caller's", "raise")] * 3

    def divides(u, v):
        return u / (u * 0)

    with np.errstate(divide="raise"):
        with pytest.raises(FloatingPointError):
            sr.Scene([sr.Surface(x=divides, y=looks, z=looks, u=(1, 2), v=(1, 2))]).render()


# What a call sets of numpy's error state (kept in each thread's own state
# before numpy 2.0) does not reach the calls made after it on its thread:
# each begins in the caller's.
@pytest.mark.parametrize("threads", [1, 2])
def test_each_call_begins_in_the_callers_error_state(threads):
    seen = []

    def sets(u, v):
        seen.append(np.geterr()["divide"])
        np.seterr(divide="raise")
        return u

    surfaces = [sr.Surface(x=sets, y=sets, z=sets, u=(0, 1), v=(0, 1)) for _ in range(2)]
    before = np.geterr()
    try:
        with np.errstate(divide="ignore"):
            sr.Scene(surfaces).render(threads=threads)
    finally:
        np.seterr(**before)
    assert seen == ["ignore"] * 6


def test_constant_callable_broadcasts():
    flat = sr.Surface(x=lambda u, v: u, y=lambda u, v: v, z=lambda u, v: 0.0,
                      u=(-1, 1), v=(-1, 1), grid=4)
    same = sr.Surface(x="u", y="v", z="0", u=(-1, 1), v=(-1, 1), grid=4)
    assert sr.Scene([flat]).render().to_png() == sr.Scene([same]).render().to_png()


def test_values_stay_as_the_callable_gave_them_while_drawn():
    """Whatever array a callable gives back, and whatever happens to it
    while the picture is drawn, the picture is that of the values given.
    The progress callback runs between chunks of the walk (one thread, so
    half the grid is still to be walked at its first call): there the case
    spoils what it still holds."""
    held = {}

    def keep(name, values):
        held[name] = values
        return values

    def spoil_kept():
        held["z"][:] = np.nan

    def unseal_given():
        with pytest.raises(ValueError):
            held["x"].flags.writeable = True

    cases = {
        "fresh arrays": (lambda u, v: u + 0, lambda u, v: (u * u - v * v) / 4, None),
        "views of fresh arrays": (lambda u, v: (u + 0)[::-1][::-1],
                                  lambda u, v: ((u * u - v * v) / 4)[:], None),
        "lists": (lambda u, v: u.tolist(), lambda u, v: ((u * u - v * v) / 4).tolist(), None),
        "an array the callable keeps, spoiled": (
            lambda u, v: u, lambda u, v: keep("z", (u * u - v * v) / 4), spoil_kept),
        "the array given, which cannot be made writeable": (
            lambda u, v: keep("x", u), lambda u, v: (u * u - v * v) / 4, unseal_given),
    }
    want = sr.Scene([saddle("expressions", 120)]).render(threads=1).to_png()
    for name, (x, z, spoil) in cases.items():
        held.clear()
        calls = []

        def progress(phase, done):
            if spoil and not calls:
                spoil()
            calls.append(phase)

        surface = sr.Surface(x=x, y=lambda u, v: v, z=z, u=(-2, 2), v=(-2, 2), grid=120)
        got = sr.Scene([surface]).render(threads=1, progress=progress).to_png()
        assert calls.count("tessellate") > 1, name  # spoiled with rows still to walk
        assert got == want, name


def test_nan_leaves_patches_out():
    U, V = np.meshgrid(np.linspace(-1, 1, 5), np.linspace(-1, 1, 5), indexing="ij")
    Z = U * V
    holed = Z.copy()
    holed[2, 2] = np.nan  # touches the four middle cells
    whole = sr.Scene([sr.Surface(U, V, Z)], view={"scale": 100}).render()
    hole = sr.Scene([sr.Surface(U, V, holed)], view={"scale": 100}).render()
    assert hole.pixels[240, 320] == 0 and whole.pixels[240, 320] != 0


def test_csv_data_draws_as_the_same_arrays(tmp_path):
    x, y = np.linspace(-2, 2, 9), np.linspace(-1, 1, 5)
    X, Y = np.meshgrid(x, y, indexing="ij")
    Z = X * Y
    Z[3, 2] = np.nan
    rows = [",".join("" if np.isnan(z) else repr(z) for z in Z[:, j]) for j in range(len(y))]
    (tmp_path / "h.csv").write_text("\n".join(rows) + "\n")
    (tmp_path / "h.toml").write_text('[[surface]]\ndata = "h.csv"\nx = [-2, 2]\ny = [-1, 1]\n')
    from_file = sr.load(tmp_path / "h.toml").render()
    from_arrays = sr.Scene([sr.Surface(X, Y, Z)]).render()
    assert from_file.to_png() == from_arrays.to_png()


def test_a_point_far_out_is_warned_of_and_clip_is_a_setting():
    U, V = np.meshgrid(np.linspace(-1, 1, 11), np.linspace(-1, 1, 11), indexing="ij")
    Z = U * V
    Z[5, 5] = 1e6
    with pytest.warns(UserWarning, match="surface 1: 1 grid point lies far outside the rest"):
        far = sr.Scene([sr.Surface(U, V, Z)]).render()
    clipped = sr.Scene([sr.Surface(U, V, Z)], clip={"z": [-2, 2]}).render()
    assert far.to_png() != clipped.to_png()


def test_image():
    picture = sr.Scene([saddle("expressions")], view={"size": [64, 48]}, background=1).render()
    assert picture.pixels.shape == (48, 64) and picture.pixels.dtype == np.uint8
    assert picture.width == 64 and picture.height == 48
    assert picture.pixels.base is not None  # a view, not a copy
    assert picture.pixels[0, 0] == 1
    assert picture.palette.shape == (16, 3) and tuple(picture.palette[15]) == (255, 255, 255)
    png = picture._repr_png_()
    assert png[:8] == b"\x89PNG\r\n\x1a\n" and png == picture.to_png()
    # The array outlives the Image it came from.
    pixels = sr.Scene([saddle("expressions")]).render().pixels
    assert pixels.sum() > 0


@pytest.mark.parametrize("build,message", [
    (lambda: sr.Scene([sr.Surface(x="w", y="v", z="u", u=(0, 1), v=(0, 1))]),
     'surface 1 x: unknown name "w"'),
    (lambda: sr.Scene([sr.Surface(x="u", y="v", z="u", u=(1, 1), v=(0, 1))]),
     "surface 1 u: the range is empty (min equals max)"),
    (lambda: sr.Scene([sr.Surface(x="u", y="v", z="u", u=(0, 1), v=(0, 1),
                                  front={"ink": "pink"})]),
     'surface 1 front ink: no colour "pink"'),
    (lambda: sr.Scene([sr.Surface(x="u", y="v", z="u", u=(0, 1), v=(0, 1))], view={"tilt": 1}),
     'unknown key "tilt" in [view]'),
    (lambda: sr.Scene([sr.Surface(x="u", y="v", z="u", u=(0, 1), v=(0, 1))],
                      view={"size": [0, 10]}), "width must be 1 to 8192, not 0"),
    (lambda: sr.Scene([]), "the scene has no surface"),
    (lambda: sr.Surface(np.zeros((1, 3)), np.zeros((1, 3)), np.zeros((1, 3))),
     "x: an array of shape (nu + 1, nv + 1)"),
    (lambda: sr.Surface(np.zeros((2, 3)), np.zeros((2, 3)), np.zeros((3, 3))),
     "x, y and z must have one shape"),
    (lambda: sr.Scene([sr.Surface(x=lambda u, v: u, y=lambda u, v: v, z=lambda u, v: u[:3],
                                  u=(0, 1), v=(0, 1))]).render(),
     "surface 1 z: the callable must give one real number for each of the"),
    (lambda: sr.load(os.path.join(SCENES, "torus.toml"), set={"q": 1}),
     'torus.toml: --set q: the scene has no parameter "q"'),
    (lambda: sr.load("/nonexistent/scene.toml"),
     "/nonexistent/scene.toml: cannot read the scene file: No such file or directory"),
])
def test_errors(build, message):
    with pytest.raises(sr.Error) as caught:
        build()
    assert isinstance(caught.value, ValueError)
    assert message in str(caught.value)
    assert "\n" not in str(caught.value)


@pytest.mark.parametrize("value,text", [
    (True, "true"), (np.bool_(False), "false"), (7, "7"), (np.int64(-7), "-7"),
    (10**30, "1" + "0" * 30), (1.0, "1.0"), (-0.0, "-0.0"), (1e16, "1e+16"),
    (1e15, "1000000000000000.0"), (1e-5, "1e-05"), (5e-324, "5e-324"),
    (float("nan"), "nan"), (float("-inf"), "-inf"), (np.float32(0.1), "0.10000000149011612"),
    ('a"b\\c', '"a\\"b\\\\c"'), ("\n\t\x01\x7f", '"\\n\\t\\u0001\\u007f"'),
    ("é\u202e", '"é\u202e"'), ([1, (2.5, "x")], '[1, [2.5, "x"]]'),
    (np.arange(3), "[0, 1, 2]"), (np.float64(2.5), "2.5"),
    ({"a b": 1, "c": None, 1: [], "": {}}, '{ "a b" = 1, 1 = [], "" = {  } }'),
])
def test_settings_are_written_as_scene_text(value, text):
    assert sr._value(value, "w") == text


def test_reals_are_written_as_python_writes_them():
    # The scene reader must get back the very double given: the text is
    # repr's, the shortest that reads back as it.
    rng = np.random.default_rng(5)
    values = np.concatenate([rng.standard_normal(2000) * 10.0 ** rng.integers(-30, 30, 2000),
                             rng.integers(0, 2**63, 2000, dtype=np.uint64).view(np.float64)])
    for x in values.tolist():
        if not math.isnan(x):
            assert sr._value(x, "w") == repr(x)


@pytest.mark.parametrize("value,error,message", [
    (b"x", TypeError, "w: bytes is not a number, a string or a list"),
    ([None], TypeError, "w: NoneType is not a number, a string or a list"),
    ({"k": object()}, TypeError, "w k: object is not a number, a string or a list"),
    ("\ud800", UnicodeEncodeError, "surrogates not allowed"),
    ([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[0]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]], sr.Error,
     "w: lists and tables nested deeper than 32 levels"),
])
def test_values_that_have_no_scene_text(value, error, message):
    with pytest.raises(error) as caught:
        sr._value(value, "w")
    assert message in str(caught.value)


def test_control_characters_in_a_setting_reach_the_reader_whole():
    # DEL may not stand in a scene file's string as it is: written raw, the
    # reader refused the text instead of reading the expression.
    with pytest.raises(sr.Error) as caught:
        sr.Scene([sr.Surface(x="u\x7f", y="v", z="u", u=(0, 1), v=(0, 1))])
    assert str(caught.value).startswith("surface 1 x:")


def test_error_in_a_file_names_its_place(tmp_path):
    bad = tmp_path / "bad.toml"
    bad.write_text('[[surface]]\nx = "u"\ny = "w"\nz = "0"\nu = [0, 1]\nv = [0, 1]\n')
    with pytest.raises(sr.Error, match=r'^.*bad\.toml:3:6: surface 1 y: unknown name "w" \(known: u, v, pi, e\)$'):
        sr.load(bad)


def test_unwritable_save_names_the_file(tmp_path):
    picture = sr.Scene([saddle("expressions")]).render()
    with pytest.raises(sr.Error, match="nofolder"):
        picture.save(tmp_path / "nofolder" / "x.png")


# The second case's raising callable runs while the first surface is being
# walked on the render's thread.
@pytest.mark.parametrize("before", [[], [saddle("callables", 400)]])
def test_a_callables_exception_reaches_the_caller_unchanged(tmp_path, before):
    class Mine(Exception):
        pass

    def bad(u, v):
        raise Mine("from the callable")

    scene = sr.Scene(before + [sr.Surface(x=lambda u, v: u, y=bad, z=lambda u, v: u,
                                          u=(0, 1), v=(0, 1))])
    with pytest.raises(Mine, match="from the callable"):
        scene.render(scratch=tmp_path)
    assert list(tmp_path.iterdir()) == []


# Calls made at once: the exception of the first call in the order x, y, z,
# surface after surface, whichever raised first; the calls after a raise
# that had not begun are not made.
def test_the_first_exception_in_call_order_is_the_one_raised(tmp_path):
    class Mine(Exception):
        pass

    started = threading.Event()
    xbegun = threading.Event()
    made = []

    # y raises only once x is under way: on a busy machine x's thread may
    # otherwise not have begun it yet, and a call not begun is not made.
    def late(u, v):
        xbegun.set()
        started.wait(10)
        time.sleep(0.2)
        raise Mine("x, raised last")

    def early(u, v):
        xbegun.wait(10)
        started.set()
        raise Mine("y, raised first")

    def slow(u, v):
        started.wait(10)
        time.sleep(0.1)
        return u

    def counted(u, v):
        made.append(1)
        return u

    surfaces = [sr.Surface(x=late, y=early, z=slow, u=(0, 1), v=(0, 1)),
                sr.Surface(x=counted, y=counted, z=counted, u=(0, 1), v=(0, 1))]
    with pytest.raises(Mine, match="x, raised last"):
        sr.Scene(surfaces).render(threads=3, scratch=tmp_path)
    assert list(tmp_path.iterdir()) == []
    # y's raise stopped the calls not begun: the second surface's three
    # wait for a thread, all three of which are in the first surface's calls.
    assert made == []


# Callables are called while the render runs on another thread, which
# reports its progress to this one.
@pytest.mark.parametrize("kind", ["expressions", "callables"])
def test_progress_and_cancel(tmp_path, kind):
    seen = []
    sr.Scene([saddle(kind, 200)]).render(
        progress=lambda phase, done: seen.append((phase, done)))
    assert {p for p, _ in seen} == {"tessellate", "sort", "paint"}
    assert seen[-1] == ("paint", 1.0)
    assert [d for _, d in seen] == sorted(d for _, d in seen)
    with pytest.raises(sr.Cancelled):
        sr.Scene([saddle(kind, 200)]).render(progress=lambda p, d: False, scratch=tmp_path)
    assert list(tmp_path.iterdir()) == []

    def raising(phase, done):
        raise KeyError("stop")

    with pytest.raises(KeyError):
        sr.Scene([saddle(kind, 200)]).render(progress=raising, scratch=tmp_path)
    assert list(tmp_path.iterdir()) == []


# A stop while callables are still to be called: those not begun are not.
def test_a_stop_before_the_calls_are_made(tmp_path):
    made = []
    told = threading.Event()

    # The slow calls end only after the progress callback has said stop,
    # however long a busy machine takes to walk the first surface.
    def slow(u, v):
        told.wait(10)
        time.sleep(0.3)
        return u

    def stop(phase, done):
        told.set()
        return False

    def counted(u, v):
        made.append(1)
        return v

    # A view not fitted to the points, which would wait for them all. On
    # two threads the slow calls hold both while the first surface is
    # walked and reports.
    scene = sr.Scene([saddle("callables", 200),
                      sr.Surface(x=slow, y=slow, z=slow, u=(0, 1), v=(0, 1)),
                      sr.Surface(x=counted, y=counted, z=counted, u=(0, 1), v=(0, 1))],
                     view={"centre": "origin", "scale": 50})
    with pytest.raises(sr.Cancelled):
        scene.render(threads=2, progress=stop, scratch=tmp_path)
    assert made == [] and list(tmp_path.iterdir()) == []
    with pytest.raises(sr.Error, match="nofolder"):
        scene.render(scratch=tmp_path / "nofolder")
    assert list(tmp_path.iterdir()) == []


def test_two_threads_render_at_once():
    scenes = [sr.Scene([torus("expressions")]), sr.Scene([saddle("callables", 300)])]
    alone = [s.render(threads=1).to_png() for s in scenes]
    got = [None, None]
    barrier = threading.Barrier(2)

    def run(k):
        barrier.wait()
        got[k] = [scenes[k].render(threads=1).to_png() for _ in range(3)]

    workers = [threading.Thread(target=run, args=(k,)) for k in range(2)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert got[0] == [alone[0]] * 3 and got[1] == [alone[1]] * 3


# With a callable surface the render runs on another thread while this one
# waits for its reports, with or without a progress callback to call.
# "rendering" is told by the progress callback, or else by the callable;
# the last cases' callable never returns (Ctrl-C interrupts it where it is).
# (With threads=1 the callables run on the caller's thread.)
@pytest.mark.parametrize("beside,callback,threads", [
    ("", True, 2),
    ("sr.Surface(x=lambda u, v: u, y=lambda u, v: v, z=told, u=(-1, 1), v=(-1, 1))", True, 2),
    ("sr.Surface(x=lambda u, v: u, y=lambda u, v: v, z=told, u=(-1, 1), v=(-1, 1))", False, 2),
    ("sr.Surface(x=lambda u, v: u, y=lambda u, v: v, z=forever, u=(-1, 1), v=(-1, 1))", False, 2),
    ("sr.Surface(x=lambda u, v: u, y=lambda u, v: v, z=forever, u=(-1, 1), v=(-1, 1))", False, 1),
])
def test_ctrl_c_stops_a_render_and_leaves_nothing(tmp_path, beside, callback, threads):
    child = textwrap.dedent(f"""
        import sys
        import time
        import surfrender as sr
        def told(u, v):
            if not {callback}:
                print("rendering", flush=True)
            return u * v
        def forever(u, v):
            print("rendering", flush=True)
            while True:
                time.sleep(0.01)
        scene = sr.Scene([sr.Surface(x="u", y="v", z="sin(u*v)", u=(-3, 3), v=(-3, 3),
                                     grid=2000), {beside}])
        def progress(phase, done):
            if not progress.told:
                progress.told = True
                print("rendering", flush=True)
        progress.told = False
        try:
            scene.render(threads={threads}, progress=progress if {callback} else None,
                         scratch={str(tmp_path)!r})
        except KeyboardInterrupt:
            print("interrupted", flush=True)
            sys.exit(0)
        print("finished", flush=True)
        sys.exit(1)
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    proc = subprocess.Popen([sys.executable, "-c", child], stdout=subprocess.PIPE, text=True,
                            env=env)
    try:
        assert proc.stdout.readline().strip() == "rendering"
        proc.send_signal(signal.SIGINT)
        out, _ = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
    assert out.strip() == "interrupted"
    assert proc.returncode == 0
    assert list(tmp_path.iterdir()) == []


# Ctrl-C that Python raises inside the progress callback (the signal came
# while it ran) interrupts the calls under way as well, as it does when it
# comes while the module waits.
def test_ctrl_c_in_progress_interrupts_the_calls(tmp_path):
    started = threading.Event()
    seen = []

    def waits(u, v):
        started.set()
        until = time.monotonic() + 20
        try:
            while time.monotonic() < until:
                time.sleep(0.01)
        except KeyboardInterrupt:
            seen.append("interrupted")
            raise
        seen.append("ran out")
        return u

    def progress(phase, done):
        started.wait(10)  # the call under way
        signal.raise_signal(signal.SIGINT)

    scene = sr.Scene([sr.Surface(x="u", y="v", z="sin(u*v)", u=(-3, 3), v=(-3, 3), grid=1500),
                      sr.Surface(x=waits, y=lambda u, v: v, z=lambda u, v: u, u=(0, 1), v=(0, 1))],
                     view={"centre": "origin", "scale": 50})
    with pytest.raises(KeyboardInterrupt):
        scene.render(threads=2, progress=progress, scratch=tmp_path)
    assert seen == ["interrupted"]
    assert list(tmp_path.iterdir()) == []


def test_help_shows_the_docstrings():
    assert "Parameters" in sr.Surface.__doc__ and "callables" in sr.Surface.__doc__
    assert "Returns" in sr.Scene.render.__doc__
    assert "pixels" in sr.Image.__doc__
