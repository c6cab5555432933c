"""The seventeen methods: their signatures and help texts, the strict
argument conversions with their exact errors, and memory failures returned
as texts."""

import inspect

import pytest

from conftest import skip_if_not_built
from method_texts import METHODS


@pytest.fixture(scope="module")
def mem(quorvane):
    return quorvane.Quorvane.in_memory()


def test_method_table(quorvane):
    cls = quorvane.Quorvane
    own = [n for n in vars(cls) if not n.startswith("__")]
    assert own == [name for name, _, _ in METHODS]
    for name, signature, help_text in METHODS:
        method = getattr(cls, name)
        assert method.__doc__ == help_text, name
        params = signature[len(name) :]
        assert method.__text_signature__ == params, name
    mem = cls.in_memory()
    assert str(inspect.signature(mem.record_decision)) == (
        "(decision, outcome, relation, task_tag, confidence_source=None, context=None, influenced_by=None)"
    )
    assert str(inspect.signature(mem.resolve_updates)) == "(limit=None, apply=False)"
    assert str(inspect.signature(mem.prediction_report)) == "()"
    assert str(inspect.signature(cls.in_memory)) == "()"
    assert isinstance(inspect.getattr_static(cls, "in_memory"), staticmethod) or callable(cls.in_memory)


# Each case: the method, its arguments, the exception and its text (None: the
# interpreter's own wording, not checked).
ERROR_CASES = [
    # binding
    ("search_memory", (), {}, TypeError, "Quorvane.search_memory() missing 1 required positional argument: 'query'"),
    (
        "record_decision",
        ("a", "b"),
        {},
        TypeError,
        "Quorvane.record_decision() missing 2 required positional arguments: 'relation' and 'task_tag'",
    ),
    (
        "record_decision",
        (),
        {},
        TypeError,
        "Quorvane.record_decision() missing 4 required positional arguments: "
        "'decision', 'outcome', 'relation', and 'task_tag'",
    ),
    (
        "trace_cause",
        ("a", "b"),
        {},
        TypeError,
        "Quorvane.trace_cause() takes 1 positional arguments but 2 were given",
    ),
    (
        "trace_cause_chain",
        ("a", 1, 2, 3, 4),
        {},
        TypeError,
        "Quorvane.trace_cause_chain() takes from 1 to 4 positional arguments but 5 were given",
    ),
    (
        "causal_directory",
        (1, 2),
        {},
        TypeError,
        "Quorvane.causal_directory() takes from 0 to 1 positional arguments but 2 were given",
    ),
    (
        "trace_cause",
        ("a",),
        {"outcome_description": "b"},
        TypeError,
        "Quorvane.trace_cause() got multiple values for argument 'outcome_description'",
    ),
    ("search_facts", (), {"text": "x"}, TypeError, "Quorvane.search_facts() got an unexpected keyword argument 'text'"),
    # conversions
    ("search_facts", (), {"limit": -1}, OverflowError, None),
    (
        "search_facts",
        (),
        {"limit": "5"},
        TypeError,
        "argument 'limit': 'str' object cannot be interpreted as an integer",
    ),
    ("search_causal", (), {"explain": 1}, TypeError, "argument 'explain': 'int' object cannot be converted to 'bool'"),
    ("resolve_updates", (), {"apply": None}, TypeError, "argument 'apply': 'NoneType' object cannot be converted to 'bool'"),
    (
        "record_decision",
        ("d", "o", "caused", "t"),
        {"influenced_by": "12"},
        TypeError,
        "argument 'influenced_by': a str cannot be extracted as a list",
    ),
    (
        "record_decision",
        ("d", "o", "caused", "t"),
        {"influenced_by": 7},
        TypeError,
        "argument 'influenced_by': 'int' object cannot be converted to 'Sequence'",
    ),
    (
        "record_decision",
        ("d", "o", "caused", "t"),
        {"influenced_by": [1, "x"]},
        TypeError,
        "argument 'influenced_by': 'str' object cannot be interpreted as an integer",
    ),
    ("invalidate_decision", (2**63,), {}, OverflowError, None),
    ("invalidate_pattern", (-(2**63) - 1,), {}, OverflowError, None),
    ("trace_cause", (None,), {}, TypeError, "argument 'outcome_description': 'NoneType' object cannot be converted to 'str'"),
    ("remember", (b"bytes",), {}, TypeError, "argument 'messages': 'bytes' object cannot be converted to 'str'"),
    ("record_fact", ("k", "v"), {"confidence": "high"}, TypeError, None),
    ("trace_cause", ("\udc80",), {}, UnicodeEncodeError, None),
    # the first failing argument ends the call
    (
        "record_fact",
        (1, 2),
        {},
        TypeError,
        "argument 'key': 'int' object cannot be converted to 'str'",
    ),
]


@pytest.mark.parametrize("method, args, kwargs, error, text", ERROR_CASES)
def test_argument_errors(mem, method, args, kwargs, error, text):
    with pytest.raises(error) as err:
        getattr(mem, method)(*args, **kwargs)
    assert type(err.value) is error
    if text is not None:
        assert str(err.value) == text


def test_conversion_error_keeps_its_cause(mem):
    class BadIndex:
        def __index__(self):
            try:
                raise KeyError("inner")
            except KeyError as inner:
                raise TypeError("no index here") from inner

    with pytest.raises(TypeError) as err:
        mem.search_facts(limit=BadIndex())
    assert str(err.value) == "argument 'limit': no index here"
    assert isinstance(err.value.__cause__, KeyError)


def test_accepted_argument_forms(mem):
    class Count:
        def __index__(self):
            return 3

    # Every parameter of search_causal is optional; None is the same as absent.
    assert isinstance(mem.search_causal(), str)
    assert isinstance(mem.search_causal(explain=None, limit=None), str)
    assert isinstance(mem.resolve_updates(), str)
    assert isinstance(mem.causal_directory(limit=Count()), str)
    assert isinstance(mem.trace_cause_chain("x", max_depth=True, min_confidence=1), str)
    # An int is a number; a tuple of ints is an id list.
    skip_if_not_built(mem.record_fact("k", "v", confidence=1), "record_fact")
    assert isinstance(mem.record_decision("d", "o", "caused", "t", influenced_by=(1, 2)), str)


def test_numpy_bool_is_a_flag(mem):
    numpy = pytest.importorskip("numpy")
    assert isinstance(mem.search_causal(explain=numpy.bool_(True)), str)
    assert isinstance(mem.resolve_updates(apply=numpy.bool_(False)), str)


def test_memory_failures_are_returned_as_texts(mem):
    assert mem.invalidate_pattern(424242) == "❌ Pattern edge #424242 not found."
    assert mem.invalidate_decision(424242).startswith("❌ ")
    text = skip_if_not_built(mem.search_memory("x", detail_level="l9"), "search_memory")
    assert text == "❌ Invalid detail_level 'l9' — use one of: l0, l1, l2"
    text = skip_if_not_built(mem.record_fact("k", "v", scope="team"), "record_fact")
    assert text == "❌ Invalid scope 'team' — use one of: user, session, agent"


def test_a_broken_receiver_is_refused(quorvane):
    # Python itself refuses a foreign receiver before the method runs.
    with pytest.raises(TypeError):
        quorvane.Quorvane.trace_cause(object(), "x")
