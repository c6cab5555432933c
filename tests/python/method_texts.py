"""The method table of Quorvane as users see it: name, text signature and
help text of each entry, in table order."""

METHODS = [
    (
        'in_memory',
        'in_memory()',
        (
            'An ephemeral in-memory memory (tests, scratch use).'
        ),
    ),
    (
        'record_decision',
        'record_decision($self, decision, outcome, relation, task_tag, confidence_source=None, context=None, influenced_by=None)',
        (
            'Record a decision and its observed outcome as a quorvane.\n'
            'Call AFTER acting on a decision and observing the result.\n'
            'relation: caused / enabled / prevented / no_effect.\n'
            'confidence_source: temporal / rule / llm_inferred / user_feedback.\n'
            'context: short situation description — same task_tag+context\n'
            'becomes a comparable branch (fork) for counterfactual queries.\n'
            'influenced_by: ids of past memories (the #N in search results /\n'
            'record responses) that influenced this decision (v18).'
        ),
    ),
    (
        'remember',
        'remember($self, messages, date=None)',
        (
            'Extract and store memories from conversation text (LLM auto-extracts\n'
            'facts, lessons, and causal edges). Zero-friction alternative to\n'
            'record_decision. date: YYYY-MM-DD, defaults to today.'
        ),
    ),
    (
        'search_causal',
        'search_causal($self, task_tag=None, query=None, limit=None, detail_level=None, max_tokens=None, explain=None)',
        (
            'Search past decisions and their outcomes for situations similar to\n'
            'your current task. Call BEFORE a non-trivial decision.\n'
            'detail_level: l0 (summary), l1 (overview), l2 (full, default).\n'
            'explain=True appends a provenance tag per hit ([seed] / [spread …]).'
        ),
    ),
    (
        'record_fact',
        'record_fact($self, key, value, scope=None, confidence=None, replace_same_key=None)',
        (
            'Record a flat fact (preference / tech_stack / config / project).\n'
            'Idempotent; set replace_same_key=True to retire outdated values under\n'
            'the same key+scope. scope: user (default) / session / agent.'
        ),
    ),
    (
        'search_facts',
        'search_facts($self, query=None, scope=None, limit=None)',
        (
            "Search flat facts ('what is' information). Without a query, lists the\n"
            'most recently updated facts.'
        ),
    ),
    (
        'search_memory',
        'search_memory($self, query, task_tag=None, scope=None, limit=None, detail_level=None, max_tokens=None, explain=None)',
        (
            'Search ALL memory types at once — facts AND causal lessons fused by\n'
            'Reciprocal Rank Fusion into one ranked list. detail_level: l0\n'
            '(pointer) / l1 (overview) / l2 (full, default); max_tokens 0 =\n'
            'unlimited; explain=True appends a provenance tag per hit.'
        ),
    ),
    (
        'trace_cause',
        'trace_cause($self, outcome_description)',
        (
            'When something went wrong, trace back which past decision could have\n'
            'caused it (single-hop reverse lookup).'
        ),
    ),
    (
        'trace_cause_chain',
        'trace_cause_chain($self, outcome_description, max_depth=None, min_confidence=None, limit=None)',
        (
            'Deep failure analysis: trace multi-hop causal chains backward from a\n'
            'bad outcome. Defaults: max_depth=3, min_confidence=0.5, limit=5.'
        ),
    ),
    (
        'invalidate_decision',
        'invalidate_decision($self, edge_id, reason=None)',
        (
            'Mark a past causal lesson as wrong (soft-invalidate; hidden from\n'
            'future search/trace results, kept in the DB for audit).'
        ),
    ),
    (
        'resolve_updates',
        'resolve_updates($self, limit=None, apply=False)',
        (
            'Knowledge-update pass: LLM-judge repeated decisions whose outcomes\n'
            'diverged and supersede the falsified old lessons (preview by default).'
        ),
    ),
    (
        'search_patterns',
        'search_patterns($self, query=None, task_tag=None, limit=None)',
        (
            'Search mined cross-task patterns (meta edges: similar_to / repeated /\n'
            'contradicts / refines).'
        ),
    ),
    (
        'invalidate_pattern',
        'invalidate_pattern($self, edge_id, reason=None)',
        (
            'Mark a mined cross-task pattern (meta edge, the #N id shown by\n'
            'search_patterns) as wrong (soft-invalidate; hidden from\n'
            'search_patterns and spreading activation, kept for audit).'
        ),
    ),
    (
        'causal_directory',
        'causal_directory($self, limit=None)',
        (
            'L0 directory of recent decisions and their outcomes — a compact\n'
            "pointer list meant to be pinned in an agent's system prompt."
        ),
    ),
    (
        'intervention_query',
        'intervention_query($self, action, task_tag=None, max_depth=None, limit=None)',
        (
            'Maradel Rung-2 intervention: BEFORE taking an action, query what\n'
            'outcomes similar past actions caused (safe / warning / danger).'
        ),
    ),
    (
        'counterfactual_query',
        'counterfactual_query($self, decision, alternative, task_tag=None, limit=None)',
        (
            'Contrastive (empirical) counterfactual: compare the recorded outcomes\n'
            'of a decision vs an alternative. NOT a Maradel Rung-3 SCM counterfactual.\n'
            'Every verdict is logged as a falsifiable prediction (see\n'
            'prediction_report); same-context branches (forks) render when present.'
        ),
    ),
    (
        'prediction_report',
        'prediction_report($self)',
        (
            'Prediction-ledger calibration dashboard: accuracy of past\n'
            'counterfactual verdicts (overall / per method / per task_tag) plus\n'
            'pending predictions that will resolve when either option is recorded.'
        ),
    ),
    (
        'reconstruct_lesson',
        'reconstruct_lesson($self, query, max_edges=None, calibrate=None)',
        (
            'Reconstructive retrieval: Markov-blanket causal subgraph around a\n'
            'topic, plus an LLM narrative when QUORVANE_LLM_* is configured.\n'
            'calibrate>=2 generates N independent reconstructions and reports\n'
            'their agreement.'
        ),
    ),
]
